// One sync round of the open profile against the stand-in cloud service: what a personal and a
// shared round send, what they adopt and merge, and that a round never writes into a profile other
// than the one it began with.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sync/sync.hpp"
#include "test_support/cloud_profile_app.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;

class SyncRoundTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.ready()); }
  FakeCloud fake;
};

TEST_F(SyncRoundTest, NothingIsSentWithoutAnOpenProfile) {
  CloudProfileApp a(fake, "round-none");
  a.sign_in();
  EXPECT_EQ(a.call("sync_now"), "ERR:[SYNC] NO_PROFILE_OPEN");
  EXPECT_TRUE(requests_to(fake, "/sync").empty());
}

TEST_F(SyncRoundTest, SignedOutRoundFailsBeforeAnyExchange) {
  CloudProfileApp a(fake, "round-signed-out");
  a.create_profile("solo");
  EXPECT_EQ(a.call("sync_now"), "ERR:[CLOUD] NOT_SIGNED_IN");
  EXPECT_TRUE(requests_to(fake, "/sync").empty());
}

TEST_F(SyncRoundTest, ARefusedSessionEndsTheRoundAndSignsOut) {
  CloudProfileApp a(fake, "round-expired");
  a.create_profile("solo");
  a.sign_in();
  fake.script(json{{"method", "POST"}, {"path", "/sync"}, {"status", 401}, {"body", "{}"}, {"times", 1}});
  EXPECT_EQ(a.call("sync_now"),
            "ERR:[CLOUD] SESSION_EXPIRED: your cloud session ended \xE2\x80\x94 please sign in again");
  EXPECT_EQ(a.call("cloud_status"), R"({"signed_in":false,"email":null})");
}

TEST_F(SyncRoundTest, PersonalRoundSendsEveryRecordAndTheEscrowUnderTheCloudName) {
  CloudProfileApp a(fake, "round-personal");
  a.create_profile("solo");
  a.add_server("web");
  const auto gone = a.add_server("old");
  ASSERT_EQ(a.call("delete_server", json{{"id", gone}}), "null");
  a.sign_in();

  // One live server, one tombstone, the escrow record.
  EXPECT_EQ(a.call("sync_now"), R"({"pushed":3,"pulled":3})");
  auto sent = requests_to(fake, "/sync");
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body);
  const std::string cloud_name = a.one("SELECT value FROM sync_meta WHERE key='cloud_profile'");
  EXPECT_EQ(body["profile"], cloud_name);
  EXPECT_EQ(body["since"], "");
  EXPECT_EQ(body["name"], "solo");
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "profile", "records", "since"}));  // parsed: sorted
  EXPECT_TRUE(sent[0].body.starts_with(R"({"profile":)")) << "the body keeps its fixed order";
  ASSERT_EQ(body["records"].size(), 3u);
  EXPECT_EQ(body["records"][0]["entity_type"], "servers");
  EXPECT_FALSE(body["records"][0]["deleted"].get<bool>());
  EXPECT_TRUE(body["records"][1]["deleted"].get<bool>());
  EXPECT_FALSE(body["records"][1].contains("blob"));
  EXPECT_EQ(body["records"][2]["uuid"], "0000000000000000000000000000dead");
  EXPECT_EQ(body["records"][2]["entity_type"], "dek_escrow");
  EXPECT_EQ(body["records"][2]["updated_at"], "000000000000000:00000:0");
  // The payload leaves only sealed.
  EXPECT_EQ(sent[0].body.find("10.0.0.1"), std::string::npos);

  // Without a cloud name the local name serves.
  a.exec("DELETE FROM sync_meta WHERE key='cloud_profile'");
  EXPECT_EQ(a.call("sync_now"), R"({"pushed":3,"pulled":3})");
  EXPECT_EQ(json::parse(requests_to(fake, "/sync").back().body)["profile"], "solo");
}

TEST_F(SyncRoundTest, ReceivedRecordsAreMergedAndSaved) {
  CloudProfileApp a(fake, "round-merge-a");
  CloudProfileApp b(fake, "round-merge-b");
  a.create_profile("solo");
  a.add_server("from-a");
  a.sign_in();
  ASSERT_EQ(a.call("sync_now"), R"({"pushed":2,"pulled":2})");

  // The second device holds the same profile: same data key and cloud name.
  b.create_profile("solo");
  for (const char* key : {"dek", "cloud_profile"}) {
    const std::string value = a.one(std::string("SELECT value FROM sync_meta WHERE key='") + key + "'");
    b.exec(std::string("INSERT INTO sync_meta(key,value) VALUES('") + key + "','" + value +
           "') ON CONFLICT(key) DO UPDATE SET value=excluded.value");
  }
  b.add_server("from-b");
  b.sign_in();
  EXPECT_EQ(b.call("sync_now"), R"({"pushed":2,"pulled":3})");
  EXPECT_EQ(b.column("SELECT name FROM servers ORDER BY name"), (std::vector<std::string>{"from-a", "from-b"}));

  // What was merged is in the file: it is there after the profile is locked and opened again.
  b.close_profile();
  b.open_profile("solo");
  EXPECT_EQ(b.column("SELECT name FROM servers ORDER BY name"), (std::vector<std::string>{"from-a", "from-b"}));
  EXPECT_EQ(a.call("sync_now"), R"({"pushed":2,"pulled":3})");
  EXPECT_EQ(a.column("SELECT name FROM servers ORDER BY name"), (std::vector<std::string>{"from-a", "from-b"}));
}

// The service serves, beside a good record, one whose port is a real: the round still answers,
// the bad record is left out, and the server list keeps answering with everything else.
TEST_F(SyncRoundTest, ARecordWithAValueOfTheWrongKindLeavesTheServerListAnswering) {
  CloudProfileApp a(fake, "round-bad-value");
  a.create_profile("solo");
  a.add_server("web");
  a.sign_in();
  ASSERT_EQ(a.call("sync_now"), R"({"pushed":2,"pulled":2})");

  auto key_bytes = hex_decode(a.one("SELECT value FROM sync_meta WHERE key='dek'"));
  ASSERT_TRUE(key_bytes.has_value());
  vault::VaultKey key;
  std::copy(key_bytes->begin(), key_bytes->end(), key.bytes.begin());
  auto sealed = [&](const std::string& uuid, const json& payload) {
    const std::string text = payload.dump();
    auto blob =
        sync::encrypt_record_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), key);
    EXPECT_TRUE(blob.has_value());
    return json{{"uuid", uuid},
                {"entity_type", "servers"},
                {"updated_at", sync::format_hlc_stamp(1000ULL << 16, "zz")},
                {"deleted", false},
                {"blob", blob.value_or("")}};
  };
  const json base{{"host", "10.0.0.9"}, {"autostart", 0}, {"mirrors", "[]"}, {"notes", ""}, {"run_on_connect", ""}};
  json bad = base, good = base;
  bad["name"] = "evil";
  bad["port"] = 1e308;
  good["name"] = "fine";
  good["port"] = 2222;
  json reply{{"records", json::array({sealed("bad-1", bad), sealed("good-1", good)})}};
  fake.script(json{{"method", "POST"}, {"path", "/sync"}, {"body", reply.dump()}, {"times", 1}});
  testing::internal::CaptureStderr();
  const std::string answer = a.call("sync_now");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(answer.starts_with("ERR:")) << answer;
  EXPECT_NE(err.find("[SYNC] skipped record uuid=bad-1 type=servers: "), std::string::npos) << err;

  const std::string listed = a.call("get_servers");
  ASSERT_FALSE(listed.starts_with("ERR:")) << listed;
  std::vector<std::string> names;
  for (const auto& s : json::parse(listed)) names.push_back(s["name"].get<std::string>());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fine", "web"}));
  // The next round is as usual: nothing of the bad record came in to be sent back.
  EXPECT_EQ(a.one("SELECT count(*) FROM servers WHERE uuid='bad-1'"), "0");
}

// The exchange is held at the stand-in while the user locks the profile and, in one case, opens
// another; the reply then carries a tombstone for the other profile's server.
TEST_F(SyncRoundTest, RoundWritesNothingOnceTheOpenProfileChanged) {
  struct Case {
    const char* what;
    bool open_other;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"locked and another opened", true,
       "ERR:[SYNC] PROFILE_CHANGED: the open profile changed during sync; "
       "nothing was written"},
      {"locked only", false, "ERR:[STATE] DB_NOT_OPEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.reset();
    CloudProfileApp a(fake, "round-epoch");
    a.create_profile("other");
    a.add_server("kept");
    const std::string other_uuid = a.one("SELECT uuid FROM servers");
    a.close_profile();
    a.create_profile("first");
    a.add_server("first-server");
    a.sign_in();

    json reply{{"records", json::array({json{{"uuid", other_uuid},
                                             {"entity_type", "servers"},
                                             {"updated_at", "999999999999999:00000:zz"},
                                             {"deleted", true}}})}};
    fake.script(json{{"method", "POST"}, {"path", "/sync"}, {"body", reply.dump()}, {"gate", "held"}, {"times", 1}});
    auto round = a.send("sync_now");
    ASSERT_TRUE(wait_for_request(fake, "/sync"));

    a.close_profile();
    if (c.open_other) a.open_profile("other");
    const auto other_file = read_bytes(a.profile_file("other"));
    const auto first_file = read_bytes(a.profile_file("first"));
    fake.release("held");

    ASSERT_EQ(round.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto answer = round.get();
    EXPECT_EQ(answer ? *answer : "ERR:" + answer.error(), c.expected);
    if (c.open_other) {
      EXPECT_EQ(a.column("SELECT name FROM servers"), (std::vector<std::string>{"kept"}));
      EXPECT_EQ(a.one("SELECT COUNT(*) FROM sync_tombstones"), "0");
    }
    EXPECT_EQ(read_bytes(a.profile_file("other")), other_file);
    EXPECT_EQ(read_bytes(a.profile_file("first")), first_file);
  }
}

// A shared profile: its share is made on the stand-in with the owner's grant, and the profile's
// sync_meta names it.
class SharedRoundTest : public SyncRoundTest {
 protected:
  void share_profile(CloudProfileApp& a, const std::string& role, const std::string& grant_hex) {
    std::string share_id = "share-1";
    std::string name = "Team";
    std::string grant = grant_hex;
    auto made = a.t.run(cloud::create_share_remote(a.t.app, *a.cloud_state(), share_id, name, grant));
    ASSERT_TRUE(made.has_value() && *made);
    a.exec(
        "INSERT INTO sync_meta(key,value) VALUES('share_id','share-1') ON CONFLICT(key) DO UPDATE SET "
        "value=excluded.value");
    a.exec("DELETE FROM sync_meta WHERE key='share_role'");
    if (!role.empty()) a.exec("INSERT INTO sync_meta(key,value) VALUES('share_role','" + role + "')");
  }
  static std::string grant_for(const sync::SharingIdentity& id, std::span<const std::uint8_t> key) {
    auto sealed = sync::seal_for_member(id.public_key(), key);
    EXPECT_TRUE(sealed.has_value());
    return hex_encode(*sealed);
  }
  static void unlock(CloudProfileApp& a, const sync::SharingIdentity& id) {
    cloud::SharingIdentity both;
    std::copy(id.bytes.bytes.begin(), id.bytes.bytes.end(), both.bytes.begin());
    a.t.run(cloud::set_unlocked_identity(*a.cloud_state(), both));
  }
};

// The service's answer to /shares/dek for this test, in place of the stateful one.
void serve_grant(FakeCloud& fake, const std::string& role, const std::string& grant) {
  json reply{{"role", role}, {"status", "active"}, {"sealed_dek", grant}};
  fake.script(json{{"method", "POST"}, {"path", "/shares/dek"}, {"body", reply.dump()}});
}

TEST_F(SharedRoundTest, TheRoleTheServiceGivesDecidesWhatIsSentInEveryRound) {
  struct Case {
    std::string stored;  // empty: no role stored
    std::string served;
    std::size_t sent;
  };
  const std::vector<Case> cases{{"user", "user", 0},   {"", "user", 0},       {"editor", "editor", 1},
                                {"owner", "owner", 1}, {"user", "editor", 1}, {"editor", "user", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " -> " + c.served);
    fake.reset();
    CloudProfileApp a(fake, "round-shared-role");
    a.create_profile("team");
    a.add_server("web");
    a.sign_in();
    share_profile(a, c.stored, "00");
    // The stored key came from the grant the service still answers: no unlocked identity needed.
    a.exec("INSERT INTO sync_meta(key,value) VALUES('share_grant','00')");
    serve_grant(fake, c.served, "00");
    auto answer = a.call("sync_now");
    EXPECT_EQ(answer, R"({"pushed":)" + std::to_string(c.sent) + R"(,"pulled":)" + std::to_string(c.sent) + "}");
    EXPECT_EQ(a.one("SELECT value FROM sync_meta WHERE key='share_role'"), c.served);
    auto sent = requests_to(fake, "/shares/sync");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].body.starts_with(R"({"share_id":"share-1","since":"","records":[)")) << sent[0].body;
    EXPECT_EQ(json::parse(sent[0].body)["records"].size(), c.sent);
    EXPECT_TRUE(requests_to(fake, "/sync").empty());
    EXPECT_EQ(sent[0].body.find("dek_escrow"), std::string::npos);
  }
}

// The share's grant is fetched in every round, locked or not. The grant the stored key came from
// goes on as before; a changed one is opened and its key adopted, and when it cannot be (identity
// locked, grant unopenable, fetch failed) the round still receives and merges but sends nothing.
TEST_F(SharedRoundTest, AChangedGrantIsAdoptedOrNothingIsSent) {
  auto identity = sync::generate_identity_keys();
  ASSERT_TRUE(identity.has_value());
  std::array<std::uint8_t, 32> rotated{};
  rotated.fill(0x5a);
  std::array<std::uint8_t, 16> short_key{};
  const std::string current = grant_for(*identity, rotated);
  struct Case {
    const char* what;
    bool unlocked;
    std::string remembered;  // the grant the stored key came from; empty: none remembered
    std::string served;      // empty: /shares/dek fails
    bool adopted;
    std::string answer;  // "" for a round that sent
  };
  const std::vector<Case> cases{
      {"changed grant opens to 32 bytes", true, "", current, true, ""},
      {"unchanged grant, identity locked", false, current, current, false, ""},
      {"changed grant, identity locked", false, "", current, false,
       "ERR:[SHARE] IDENTITY_LOCKED: unlock your sharing identity to sync this shared profile"},
      {"changed grant opens to 16 bytes", true, current, grant_for(*identity, short_key), false,
       "ERR:[SHARE] BAD_DEK_LEN"},
      {"changed grant is not hex", true, current, "zz", false, "ERR:[SHARE] BAD_GRANT"},
      {"changed grant does not open", true, current, std::string(160, 'a'), false,
       "ERR:[SHARE] UNSEAL_FAILED: nothing was sent, the share's current key wasn't sealed to your identity"},
      {"the grant cannot be fetched", true, current, "", false,
       "ERR:[SHARE] KEY_UNCHECKED: nothing was sent, the share's current key could not be fetched ([CLOUD] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake.reset();
    CloudProfileApp a(fake, "round-shared-key");
    a.create_profile("team");
    a.add_server("web");
    const std::string web = a.one("SELECT uuid FROM servers");
    a.sign_in();
    share_profile(a, "editor", current);
    if (!c.remembered.empty()) {
      a.exec("INSERT INTO sync_meta(key,value) VALUES('share_grant','" + c.remembered + "')");
    }
    if (c.unlocked) unlock(a, *identity);
    if (c.served.empty()) {
      fake.script(json{{"method", "POST"}, {"path", "/shares/dek"}, {"status", 500}, {"body", "{}"}});
    } else {
      serve_grant(fake, "editor", c.served);
    }
    // What the service sends back is merged in every case: here, a deletion of the local server.
    json reply{{"records", json::array({json{{"uuid", web},
                                             {"entity_type", "servers"},
                                             {"updated_at", "999999999999999:00000:zz"},
                                             {"deleted", true}}})}};
    fake.script(json{{"method", "POST"}, {"path", "/shares/sync"}, {"body", reply.dump()}});
    const std::string before = a.one("SELECT value FROM sync_meta WHERE key='dek'");

    const std::string answer = a.call("sync_now");
    if (c.answer.empty()) {
      EXPECT_EQ(answer, R"({"pushed":1,"pulled":1})");
    } else {
      EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
    }
    EXPECT_EQ(requests_to(fake, "/shares/dek").size(), 1u);
    auto sent = requests_to(fake, "/shares/sync");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(json::parse(sent[0].body)["records"].size(), c.answer.empty() ? 1u : 0u);
    EXPECT_EQ(a.one("SELECT count(*) FROM servers"), "0") << "the reply was merged";
    EXPECT_EQ(a.one("SELECT value FROM sync_meta WHERE key='dek'"), c.adopted ? hex_encode(rotated) : before);
    EXPECT_EQ(a.one("SELECT value FROM sync_meta WHERE key='share_grant'"),
              c.adopted ? current : (c.remembered.empty() ? "<none>" : c.remembered));
  }
}

}  // namespace
}  // namespace tessaline::test
