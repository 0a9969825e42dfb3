// The sync commands around the round against the stand-in cloud service: the reset of a cloud
// copy, its deletion by name, the restore of a personal profile onto a fresh data folder, the
// profile's sync statistics, and the index of received records.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/sync.hpp"
#include "test_support/cloud_profile_app.hpp"
#include "vault/schema.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;

class SyncCommandsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
  // service that did not start.
  void SetUp() override { ASSERT_TRUE(fake.ready()); }
  // The stand-in's copy of one cloud name: {uuid: record}.
  std::map<std::string, json> cloud_copy(const std::string& profile) {
    // Keyed by uuid, so size() counts distinct records. A name the service does not hold gives an
    // empty map rather than a failure, which the deletion test relies on.
    std::map<std::string, json> out;
    const json state = fake.state();
    for (const auto& c : state["copies"]) {
      if (c["profile"] != profile) continue;
      for (const auto& r : c["records"]) out[r["uuid"].get<std::string>()] = r;
    }
    return out;
  }
  // A reply body of the stand-in holding that copy as it stands.
  std::string fake_copy(const std::string& profile) {
    // Starting from json::array() keeps an empty copy as [] in the reply; a default json value
    // would be written as null.
    json records = json::array();
    for (const auto& [uuid, r] : cloud_copy(profile)) records.push_back(r);
    return json{{"records", records}}.dump();
  }
  FakeCloud fake;
};

TEST_F(SyncCommandsTest, ForcePushReplacesTheCloudCopyWithTheLocalRecords) {
  CloudProfileApp a(fake, "force-push");
  a.create_profile("solo");
  a.add_server("web");
  a.sign_in();
  // One server plus the escrow record that a personal round adds makes 2 sent. The round asks with
  // an empty since, so the whole copy comes back, which is again 2.
  ASSERT_EQ(a.call("sync_now"), R"({"pushed":2,"pulled":2})");
  const std::string cloud_name = a.one("SELECT value FROM sync_meta WHERE key='cloud_profile'");
  // A record only the cloud holds (another device's) goes with the reset.
  const std::string stray = "0123456789abcdef0123456789abcdef";
  ASSERT_EQ(cloud_copy(cloud_name).size(), 2u);
  // Another device's record, sent through the service's own endpoint.
  const std::vector<sync::SyncRecord> records{sync::SyncRecord{stray, "notes", "000000000000002:00000:x", true, {}}};
  std::string profile = cloud_name;
  std::string since;
  std::optional<std::string> name;
  ASSERT_TRUE(a.t.run(cloud::exchange_sync_records(a.t.app, *a.cloud_state(), profile, since, records, name)));
  // Two records from the round plus the stray. Without this check the stray's absence at the end
  // would prove nothing.
  ASSERT_EQ(cloud_copy(cloud_name).size(), 3u);

  ::testing::internal::CaptureStderr();
  // The copy is deleted first and the local records are sent after it, so the answer counts the
  // same 2 again. Had the stray survived the deletion, pulled would be 3.
  EXPECT_EQ(a.call("force_push_profile"), R"({"pushed":2,"pulled":2})");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[SYNC] force push: server dropped 3 record(s) for '" + cloud_name + "'\n"), std::string::npos)
      << logged;
  auto requests = fake.requests();
  // Guards the size() - 2 index below, which would wrap around on an unsigned value if fewer
  // requests were logged. The last two requests must be the deletion and then the round, in that
  // order.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].path, "/sync/delete");
  EXPECT_EQ(requests[requests.size() - 2].body, R"({"profile":")" + cloud_name + R"("})");
  EXPECT_EQ(requests.back().path, "/sync");
  auto copy = cloud_copy(cloud_name);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_FALSE(copy.contains(stray));
}

TEST_F(SyncCommandsTest, ForcePushRefusals) {
  struct Case {
    const char* what;
    std::string share_id;  // "<none>": no share id row
    bool signed_in;
    std::string expected;
  };
  const std::string shared =
      "ERR:[SYNC] SHARED_PROFILE: this profile is shared with other people, and replacing the cloud copy would "
      "delete their changes too. Stop sharing first if you really want to reset it.";
  // The third case fixes the order of the checks: a shared profile without a session is refused as
  // shared, not as signed out.
  const std::vector<Case> cases{
      {"shared", "share-1", true, shared},
      {"shared with an empty id", "", true, shared},
      {"shared and signed out", "share-1", false, shared},
      {"signed out", "<none>", false, "ERR:[CLOUD] NOT_SIGNED_IN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.reset();
    CloudProfileApp a(fake, "force-refused");
    a.create_profile("solo");
    if (c.share_id != "<none>") a.exec("INSERT INTO sync_meta(key,value) VALUES('share_id','" + c.share_id + "')");
    if (c.signed_in) a.sign_in();
    // Taken after sign_in, so requests made while signing in do not count. A refusal must come
    // before the deletion request, or the cloud copy would already be gone.
    const std::size_t before = fake.requests().size();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(a.call("force_push_profile"), c.expected);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("force push"), std::string::npos);
    EXPECT_EQ(fake.requests().size(), before) << "nothing is sent";
  }
  CloudProfileApp none(fake, "force-none");
  EXPECT_EQ(none.call("force_push_profile"), "ERR:[SYNC] NO_PROFILE_OPEN");
  // Selecting a name without opening it moves the refusal from NO_PROFILE_OPEN to DB_NOT_OPEN: the
  // command tells "nothing selected" from "selected but not open".
  ASSERT_EQ(none.call("select_profile", json{{"name", "later"}}), "false");
  EXPECT_EQ(none.call("force_push_profile"), "ERR:[STATE] DB_NOT_OPEN");
}

TEST_F(SyncCommandsTest, CloudDeleteProfileByTrimmedName) {
  CloudProfileApp a(fake, "cloud-delete");
  a.create_profile("solo");
  a.add_server("web");
  a.sign_in();
  ASSERT_EQ(a.call("sync_now"), R"({"pushed":2,"pulled":2})");
  const std::string cloud_name = a.one("SELECT value FROM sync_meta WHERE key='cloud_profile'");
  // The profile is closed first to show that this command works from the given name and the cloud
  // session alone, with no open database.
  a.close_profile();

  // Trimming leaves nothing here, and an empty name is refused.
  EXPECT_EQ(a.call("cloud_delete_profile", json{{"profile", " \t "}}), "ERR:[SYNC] NO_PROFILE_NAME");
  // The leading character is a no-break space, so trimming covers more than ASCII blanks. The
  // request must carry the bare name, and the answer is the number of records dropped: the server
  // and the escrow.
  EXPECT_EQ(a.call("cloud_delete_profile", json{{"profile", "\u00a0" + cloud_name + " "}}), "2");
  EXPECT_EQ(requests_to(fake, "/sync/delete").back().body, R"({"profile":")" + cloud_name + R"("})");
  EXPECT_TRUE(cloud_copy(cloud_name).empty());
  // Deleting a copy that is already gone succeeds with 0, so repeating the command does no harm.
  EXPECT_EQ(a.call("cloud_delete_profile", json{{"profile", cloud_name}}), "0");
  // The service's reply without a count is a count of 0.
  fake.script(json{{"method", "POST"}, {"path", "/sync/delete"}, {"body", "{}"}, {"times", 1}});
  EXPECT_EQ(a.call("cloud_delete_profile", json{{"profile", cloud_name}}), "0");
  ASSERT_EQ(a.call("cloud_logout"), "null");
  EXPECT_EQ(a.call("cloud_delete_profile", json{{"profile", cloud_name}}), "ERR:[CLOUD] NOT_SIGNED_IN");
}

// The profile made on one device, restored on a fresh data folder of another.
class RestoreTest : public SyncCommandsTest {
 protected:
  // Makes the original with two servers and a note, synced; answers its cloud name.
  std::string make_original(CloudProfileApp& a) {
    a.create_profile("home");
    a.add_server("web", "10.0.0.1");
    a.add_server("db", "10.0.0.2");
    // EXPECT is used rather than ASSERT because GoogleTest's fatal assertions return without a
    // value and cannot be used in a function that returns a string.
    EXPECT_FALSE(a.call("add_note", json{{"title", "n"}, {"body", "remember"}}).starts_with("ERR:"));
    a.sign_in();
    // Two servers, one note and the escrow record make 4.
    EXPECT_EQ(a.call("sync_now"), R"({"pushed":4,"pulled":4})");
    return a.one("SELECT value FROM sync_meta WHERE key='cloud_profile'");
  }
  // Hands back the raw answer, error text included, so success and refusal are compared in the
  // same way. Names go in untrimmed, leaving that to the command.
  std::string restore(CloudProfileApp& b, const std::string& cloud_name, const std::string& local,
                      const std::string& password = kVaultPassword) {
    return b.call("restore_personal_profile",
                  json{{"cloudProfile", cloud_name}, {"localName", local}, {"vaultPassword", password}});
  }
};

TEST_F(RestoreTest, RestoreGivesTheSameRecordsAndKeepsTheCloudName) {
  CloudProfileApp a(fake, "restore-a");
  const std::string cloud_name = make_original(a);
  // The stamp is part of each compared row: a restore must keep the original updated_at, since new
  // stamps would make old records look like fresh edits to other devices.
  const auto original = a.column(
      "SELECT uuid || '|' || name || '|' || host || '|' || updated_at FROM servers "
      "ORDER BY uuid");

  CloudProfileApp b(fake, "restore-b");
  b.sign_in();
  // The new profile has no records of its own when its round is sent, so only the escrow goes out
  // (1), while all 4 come back. Blanks around the cloud name are trimmed.
  EXPECT_EQ(restore(b, "  " + cloud_name + "\n", "copy"), R"({"pushed":1,"pulled":4})");
  EXPECT_EQ(b.column("SELECT uuid || '|' || name || '|' || host || '|' || updated_at FROM servers ORDER BY uuid"),
            original);
  EXPECT_EQ(b.column("SELECT body FROM notes"), (std::vector<std::string>{"remember"}));
  // The data key has to be the original one, because the records in the cloud copy are sealed
  // under it and other devices go on using it.
  EXPECT_EQ(b.one("SELECT value FROM sync_meta WHERE key='dek'"), a.one("SELECT value FROM sync_meta WHERE key='dek'"));
  EXPECT_EQ(b.one("SELECT value FROM sync_meta WHERE key='cloud_profile'"), cloud_name);

  // Saved: the restored profile opens again with the same password and the same records.
  b.close_profile();
  b.open_profile("copy");
  EXPECT_EQ(b.column("SELECT uuid || '|' || name || '|' || host || '|' || updated_at FROM servers ORDER BY uuid"),
            original);
  // Its next round goes to the same cloud copy.
  EXPECT_EQ(b.call("sync_now"), R"({"pushed":4,"pulled":4})");
  EXPECT_EQ(json::parse(requests_to(fake, "/sync").back().body)["profile"], cloud_name);
  // The local name travels only as the display name; the cloud name alone picks the copy, so a
  // different local name does not start a second one.
  EXPECT_EQ(json::parse(requests_to(fake, "/sync").back().body)["name"], "copy");
}

TEST_F(RestoreTest, FailedRestoresLeaveNoProfileBehindAndNoFileChanged) {
  CloudProfileApp a(fake, "restore-fail-a");
  const std::string cloud_name = make_original(a);

  CloudProfileApp b(fake, "restore-fail-b");
  b.sign_in();
  b.create_profile("taken");
  b.add_server("mine");
  b.close_profile();
  // Read after closing, so the bytes are the final saved state and any later difference comes from
  // a restore.
  const auto taken = read_bytes(b.profile_file("taken"));

  struct Case {
    const char* what;
    std::string cloud_name;
    std::string local;
    std::string password;
    std::string expected;
    json script = nullptr;  // a scripted reply for the round's exchange
  };
  const std::vector<Case> cases{
      {"blank cloud name", "   ", "x", kVaultPassword, "ERR:[SYNC] NO_PROFILE_NAME"},
      {"bad local name", cloud_name, "a b", kVaultPassword,
       "ERR:Profile name may only contain letters, numbers, '-' and '_'"},
      {"empty password", cloud_name, "x", "", "ERR:Password cannot be empty"},
      {"no such copy", "nothing-here", "x", kVaultPassword,
       "ERR:[SYNC] NO_ESCROW: no restorable copy of that profile in your cloud. Open it on the original device and "
       "sync once, then try again."},
      {"wrong password", cloud_name, "x", "wrong password",
       "ERR:[SYNC] ESCROW_UNSEAL_FAILED: wrong password for "
       "this profile"},
      {"existing name", cloud_name, "taken", kVaultPassword, "ERR:Profile 'taken' already exists"},
      {"round fails", cloud_name, "x", kVaultPassword, "ERR:[CLOUD] BOOM: down", json(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The script field only acts as a flag; its value is never sent. The replies are built here.
    // The first must hold the real copy, so that the escrow opens and the restore gets as far as
    // its round before it fails.
    if (!c.script.is_null()) {
      // The first /sync is the download; the second, the round's exchange, fails.
      fake.script(
          json::array({json{{"method", "POST"}, {"path", "/sync"}, {"body", fake_copy(cloud_name)}, {"times", 1}},
                       json{{"method", "POST"},
                            {"path", "/sync"},
                            {"status", 503},
                            {"body", R"({"error":"BOOM","message":"down"})"},
                            {"times", 1}}}));
    }
    // All cases run on the same device b, so anything a failed restore leaves selected, open or on
    // disk would also disturb the cases after it.
    EXPECT_EQ(restore(b, c.cloud_name, c.local, c.password), c.expected);
    EXPECT_FALSE(std::filesystem::exists(b.profile_file("x")));
    EXPECT_EQ(read_bytes(b.profile_file("taken")), taken);
    EXPECT_EQ(b.call("check_db_exists"), "false") << "no profile is left selected";
    // With a database open this query would give one row, so an empty column means none is open.
    EXPECT_TRUE(b.column("SELECT 1").empty()) << "no profile is left open";
  }
}

TEST_F(RestoreTest, AShortPasswordThatOpensTheEscrowMakesNoProfile) {
  // A profile of an older version, kept under a password of fewer than eight characters.
  CloudProfileApp a(fake, "restore-weak-a");
  {
    // The vault file is written directly through the vault layer, because its six-character
    // password is below the eight that a restore demands.
    auto db = vault::Database::open_memory();
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(vault::create_fresh_schema(*db).has_value());
    const auto& key = fixture_key("short1");
    std::filesystem::create_directories(a.profile_file("weak").parent_path());
    ASSERT_TRUE(vault::write_vault_file(*db, key.key, key.salt, a.profile_file("weak")).has_value());
  }
  a.open_profile("weak", "short1");
  a.add_server("web");
  a.sign_in();
  ASSERT_EQ(a.call("sync_now"), R"({"pushed":2,"pulled":2})");

  CloudProfileApp b(fake, "restore-weak-b");
  b.sign_in();
  // This profile has no cloud_profile entry from its making, so its local name serves as the cloud
  // name. The expected error is about length, not a failed unseal: the password is right but still
  // too weak for a new profile.
  EXPECT_EQ(restore(b, "weak", "weak", "short1"),
            "ERR:[CRYPTO] WEAK_MASTER_PASSWORD: choose at least 8 characters — this password protects every "
            "saved credential.");
  EXPECT_FALSE(std::filesystem::exists(b.profile_file("weak")));
  EXPECT_TRUE(std::filesystem::is_empty(b.dir / "profiles"));
}

TEST_F(SyncCommandsTest, SyncStatsCountRecordsAndCompareWithTheCloudCopy) {
  CloudProfileApp a(fake, "stats");
  a.create_profile("solo");
  std::vector<std::int64_t> ids;
  for (const char* name : {"s1", "s2", "s3", "s4", "s5", "s6"}) ids.push_back(a.add_server(name));
  // Makes s1 the newest edit although it was added first. With a limit of five, the list then runs
  // s1, s6, s5, s4, s3, and s2 drops out.
  ASSERT_EQ(a.call("set_server_notes", json{{"id", ids[0]}, {"notes", "touched last"}}), "null");
  const std::uint64_t file_size = std::filesystem::file_size(a.profile_file("solo"));

  // Signed out: no comparison, the rest filled; the five servers edited last, newest first.
  auto stats = json::parse(a.call("profile_sync_stats"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : stats.items()) keys.push_back(k);
  // Checked on the raw text, because the parsed object sorts its keys and would hide the order in
  // which they were written.
  EXPECT_TRUE(a.call("profile_sync_stats").starts_with(R"({"total_records":6,"vault_bytes":)"));
  EXPECT_EQ(stats["vault_bytes"], file_size);
  EXPECT_TRUE(stats["diff"].is_null());
  ASSERT_EQ(stats["recent_edits"].size(), 5u);
  std::vector<std::string> recent;
  for (const auto& r : stats["recent_edits"]) recent.push_back(r["name"]);
  EXPECT_EQ(recent, (std::vector<std::string>{"s1", "s6", "s5", "s4", "s3"}));
  EXPECT_EQ(stats["recent_edits"][0]["updated_at"], a.one("SELECT updated_at FROM servers WHERE name='s1'"));

  // In step with the cloud: every record in sync, the escrow record not counted.
  a.sign_in();
  ASSERT_EQ(a.call("sync_now"), R"({"pushed":7,"pulled":7})");
  const std::size_t requests_before = fake.requests().size();
  EXPECT_EQ(json::parse(a.call("profile_sync_stats"))["diff"],
            json::parse(R"({"out_of_sync_nodes":[],"in_sync":6,"needs_push":0,"needs_pull":0})"));
  // The comparison costs exactly one request, and that request carries no records: asking for
  // statistics must not change the cloud copy.
  auto probe = fake.requests();
  ASSERT_EQ(probe.size(), requests_before + 1);
  EXPECT_EQ(probe.back().body, R"({"profile":")" + a.one("SELECT value FROM sync_meta WHERE key='cloud_profile'") +
                                   R"(","since":"","records":[]})");

  // An edit here, a delete here, a server only in the cloud (added on another device).
  ASSERT_EQ(a.call("set_server_notes", json{{"id", ids[1]}, {"notes", "edited"}}), "null");
  ASSERT_EQ(a.call("delete_server", json{{"id", ids[2]}}), "null");
  const std::vector<sync::SyncRecord> elsewhere{
      sync::SyncRecord{"fedcba9876543210fedcba9876543210", "servers", "999999999999999:00000:x", false, "00"}};
  std::string profile = a.one("SELECT value FROM sync_meta WHERE key='cloud_profile'");
  std::string since;
  std::optional<std::string> name;
  ASSERT_TRUE(a.t.run(cloud::exchange_sync_records(a.t.app, *a.cloud_state(), profile, since, elsewhere, name)));
  stats = json::parse(a.call("profile_sync_stats"));
  EXPECT_EQ(stats["total_records"], 6);
  // The edited s2 and the tombstone of s3 need a push (2), the cloud-only server needs a pull (1),
  // and s1, s4, s5 and s6 agree (4). Only s2 is named. The total stays 6 because the tombstone
  // still counts.
  EXPECT_EQ(stats["diff"], json::parse(R"({"out_of_sync_nodes":["s2"],"in_sync":4,"needs_push":2,"needs_pull":1})"));

  // A file not there (never saved, or removed): size 0.
  std::filesystem::remove(a.profile_file("solo"));
  EXPECT_EQ(json::parse(a.call("profile_sync_stats"))["vault_bytes"], 0);
  a.close_profile();
  EXPECT_EQ(a.call("profile_sync_stats"), "ERR:[SYNC] NO_PROFILE_OPEN");
}

TEST(RemoteRecordIndex, LastRecordOfAUuidWinsAndTheEscrowIsLeftOut) {
  const std::vector<sync::SyncRecord> records{
      {"u1", "servers", "s1", false, std::nullopt},
      {"0000000000000000000000000000dead", "dek_escrow", "000000000000000:00000:0", false, "00"},
      {"u1", "notes", "s2", false, std::nullopt},
      {"u2", "Dek_escrow", "s3", false, std::nullopt},
      {"u3", "dek_escrow ", "s4", true, std::nullopt},
  };
  // Five records give three entries: u1 appears twice and the later one replaces the earlier, type
  // included. The escrow type is matched exactly, so a different case or a trailing blank keeps a
  // record in the index.
  auto index = sync::index_remote_records(records);
  ASSERT_EQ(index.size(), 3u);
  EXPECT_EQ(index.at("u1").updated_at, "s2");
  EXPECT_EQ(index.at("u1").entity_type, "notes");
  EXPECT_EQ(index.at("u2").entity_type, "Dek_escrow");
  EXPECT_EQ(index.at("u3").updated_at, "s4");
  EXPECT_FALSE(index.contains("0000000000000000000000000000dead"));
  // The subspan holds just the escrow record, so leaving it out empties the index.
  EXPECT_TRUE(sync::index_remote_records(std::span(records).subspan(1, 1)).empty());
  EXPECT_TRUE(sync::index_remote_records({}).empty());
}

}  // namespace
}  // namespace tessaline::test
