// Export and merge of records on real profile databases: what leaves a profile, and what a batch
// received from elsewhere does to the rows, tombstones, links and clock of another.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "sync/sync.hpp"
#include "test_support/tracked_db.hpp"
#include "test_support/vault_test_support.hpp"

namespace tessaline::sync {
namespace {

using nlohmann::ordered_json;

// Stamps that sort by their milliseconds; "b" nodes sort after "a" at equal time and counter.
std::string stamp(std::uint64_t ms, unsigned counter = 0, const std::string& node = "a") {
  // The milliseconds sit above the 16-bit counter: stamp(5000, 1) packs to 327680000 + 1. A
  // counter above 65535 would run into the millisecond bits.
  return format_hlc_stamp((ms << 16) | counter, node);
}

// A server payload with the members its NOT NULL columns need, plus `members`.
ordered_json server(const ordered_json& members) {
  ordered_json p{{"autostart", 0}, {"mirrors", "[]"}, {"notes", ""}, {"run_on_connect", ""}};
  // Copied after the defaults, so a test can replace one of them, for example set mirrors to null.
  for (const auto& [k, v] : members.items()) p[k] = v;
  return p;
}

// A tracked database with the sync schema and a data key of its own. Records sealed by one
// instance open in another only if the key is copied over.
struct SyncedDb : TrackedDb {
  SyncedDb() {
    EXPECT_TRUE(setup_sync_schema(db).has_value());
    auto k = get_or_create_dek(db);
    EXPECT_TRUE(k.has_value());
    dek = k->key;
  }
  SyncRecord record(const std::string& type, const std::string& uuid, const std::string& at,
                    const ordered_json& payload) {
    // Seals the payload's JSON text with this database's key, the form in which a merge expects a
    // live record.
    auto text = payload.dump();
    auto blob = encrypt_record_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), dek);
    EXPECT_TRUE(blob.has_value());
    return SyncRecord{uuid, type, at, false, *blob};
  }
  static SyncRecord tomb(const std::string& type, const std::string& uuid, const std::string& at) {
    return SyncRecord{uuid, type, at, true, std::nullopt};
  }
  void merge(const std::vector<SyncRecord>& batch) {
    // The batch goes through the real merge with this database's clock, which the merge may move
    // forward.
    auto r = merge_remote_records(db, dek, batch, *clock);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // Writes rows as a merge does, with the triggers silenced.
  void exec_quiet(const std::string& sql) {
    // While the flag is 1 the triggers leave rows alone, so a test can set uuid and updated_at
    // itself, or leave them out. The upsert works whether or not the flag row exists yet.
    exec("INSERT INTO sync_flags VALUES ('merge', 1) ON CONFLICT(key) DO UPDATE SET val=1");
    exec(sql);
    // Without this reset, later plain statements would go untracked: no uuid, no stamp and no
    // tombstone.
    exec("UPDATE sync_flags SET val = 0");
  }
  ordered_json payload_of(const SyncRecord& r) {
    // Needs a live record, as a tombstone has no blob to open.
    auto plain = decrypt_record_blob(*r.blob, dek);
    EXPECT_TRUE(plain.has_value());
    return ordered_json::parse(plain->begin(), plain->end());
  }
  vault::VaultKey dek;
};

TEST(RecordMerge, LastWriterWinsByStampAgainstRowsAndTombstones) {
  const std::string base = stamp(5000);
  struct Case {
    const char* what;
    std::optional<std::string> local_row;   // stamp of a local row named "local"
    std::optional<std::string> local_tomb;  // stamp of a local tombstone
    std::string incoming;
    std::string expect_name;  // "<none>" when no row is left
  };
  // Stamps compare by milliseconds first, then counter, then node. That is why (4999, 9) loses to
  // (5000, 0) despite its larger counter, and why node "b" beats "a" when the rest is equal. On a
  // full tie the local side stays, be it a row or a tombstone.
  const std::vector<Case> cases{
      {"new record", std::nullopt, std::nullopt, base, "remote"},
      {"equal stamp keeps the stored row", base, std::nullopt, base, "local"},
      {"one counter step newer replaces it", base, std::nullopt, stamp(5000, 1), "remote"},
      {"a later node id at the same instant replaces it", base, std::nullopt, stamp(5000, 0, "b"), "remote"},
      {"older loses", base, std::nullopt, stamp(4999, 9), "local"},
      {"equal tombstone keeps it deleted", std::nullopt, base, base, "<none>"},
      {"newer tombstone keeps it deleted", std::nullopt, stamp(6000), base, "<none>"},
      {"newer than the tombstone brings it back", std::nullopt, base, stamp(5001), "remote"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty database, so the single uuid u1 can be reused.
    SyncedDb t;
    if (c.local_row) {
      t.exec_quiet("INSERT INTO servers (name, uuid, updated_at) VALUES ('local', 'u1', '" + *c.local_row + "')");
    }
    if (c.local_tomb) {
      t.exec("INSERT INTO sync_tombstones VALUES ('u1', 'servers', '" + *c.local_tomb + "')");
    }
    t.merge({t.record("servers", "u1", c.incoming, server({{"name", "remote"}, {"host", "h"}}))});
    EXPECT_EQ(t.one("SELECT name FROM servers WHERE uuid = 'u1'"), c.expect_name) << c.what;
    if (c.expect_name == "remote") {
      // The row keeps the sender's stamp. A new local stamp would make the row look like a fresh
      // change on the next export.
      EXPECT_EQ(t.one("SELECT updated_at FROM servers WHERE uuid = 'u1'"), c.incoming) << c.what;
    }
    // Never both live and deleted: a row that came back takes the tombstone with it.
    EXPECT_EQ(t.one("SELECT count(*) FROM sync_tombstones WHERE uuid = 'u1'"),
              c.expect_name == "<none>" && c.local_tomb ? "1" : "0")
        << c.what;
  }
}

TEST(RecordMerge, TombstonesDeleteOnlyOlderRowsAndOnlyMoveForward) {
  SyncedDb t;
  // The three rows are older than, newer than and equal to the tombstones merged next at 500. Only
  // the row at 100 goes; a tie keeps the row.
  t.exec_quiet("INSERT INTO notes (title, uuid, updated_at) VALUES ('old', 'n1', '" + stamp(100) +
               "'), ('new', 'n2', '" + stamp(900) + "'), ('same', 'n3', '" + stamp(500) + "')");
  t.merge({SyncedDb::tomb("notes", "n1", stamp(500)), SyncedDb::tomb("notes", "n2", stamp(500)),
           SyncedDb::tomb("notes", "n3", stamp(500))});
  EXPECT_EQ(t.one("SELECT group_concat(title) FROM (SELECT title FROM notes ORDER BY title)"), "new,same");
  // Where the row survives, the older deletion is not kept beside it: a uuid is live or deleted.
  EXPECT_EQ(t.one("SELECT group_concat(uuid) FROM sync_tombstones"), "n1");
  EXPECT_EQ(t.one("SELECT count(*) FROM sync_tombstones WHERE entity_type <> 'notes'"), "0")
      << "a merged delete leaves no tombstone of its own";

  // The tombstone for n1 stands at 500, so 400 leaves it there and 950 moves it up.
  t.merge({SyncedDb::tomb("notes", "n1", stamp(400))});
  EXPECT_EQ(t.one("SELECT updated_at FROM sync_tombstones WHERE uuid = 'n1'"), stamp(500)) << "older: not moved";
  t.merge({SyncedDb::tomb("notes", "n1", stamp(950))});
  EXPECT_EQ(t.one("SELECT updated_at FROM sync_tombstones WHERE uuid = 'n1'"), stamp(950));
  // The row n2 has stamp 900: a deletion at 400 leaves no trace, while one at 950 removes the row
  // and is recorded.
  t.merge({SyncedDb::tomb("notes", "n2", stamp(400))});
  EXPECT_EQ(t.one("SELECT count(*) FROM sync_tombstones WHERE uuid = 'n2'"), "0") << "older than the row";
  t.merge({SyncedDb::tomb("notes", "n2", stamp(950))});
  EXPECT_EQ(t.one("SELECT updated_at FROM sync_tombstones WHERE uuid = 'n2'"), stamp(950));
  EXPECT_EQ(t.one("SELECT count(*) FROM notes WHERE uuid = 'n2'"), "0");

  // A record and, later in the batch, its newer tombstone: the row ends deleted.
  t.merge({t.record("commands", "c1", stamp(100), {{"title", "t"}}), SyncedDb::tomb("commands", "c1", stamp(200))});
  // The record at 100 and its deletion at 200 came in one batch, so the deletion also has to reach
  // a row that the same merge has just written.
  EXPECT_EQ(t.one("SELECT count(*) FROM commands"), "0");
  EXPECT_EQ(t.one("SELECT entity_type FROM sync_tombstones WHERE uuid = 'c1'"), "commands");
  // Tombstones of types that are not synchronised are ignored.
  t.merge({SyncedDb::tomb("dek_escrow", "x1", stamp(200))});
  EXPECT_EQ(t.one("SELECT count(*) FROM sync_tombstones WHERE uuid = 'x1'"), "0");
}

TEST(RecordMerge, LinksResolveAcrossTheBatchAndPositionsStay) {
  SyncedDb t;
  // The batch is deliberately out of order: s1 names s2 as its jump host before s2 appears, and
  // the child folder comes before its parent. Links therefore cannot be settled record by record;
  // the target rows have to exist first.
  t.merge({
      // The monitor configuration comes first, its server later: servers are applied before it.
      t.record("monitor_configs", "m1", stamp(10),
               {{"enabled_metrics", "[\"cpu\"]"}, {"custom_metrics", "[]"}, {"node_uuid", "s2"}}),
      t.record("servers", "s1", stamp(10), server({{"name", "web"}, {"jump_uuid", "s2"}, {"folder_uuid", "nowhere"}})),
      t.record("servers", "s2", stamp(10), server({{"name", "bastion"}, {"position", 5}})),
      t.record("monitor_configs", "m2", stamp(10),
               {{"enabled_metrics", "[]"}, {"custom_metrics", "[]"}, {"node_uuid", "unknown-server"}}),
      t.record("folders", "f2", stamp(10), {{"name", "child"}, {"parent_uuid", "f1"}}),
      t.record("folders", "f1", stamp(10), {{"name", "parent"}}),
  });
  EXPECT_EQ(t.one("SELECT jump_host_id FROM servers WHERE uuid = 's1'"),
            t.one("SELECT id FROM servers WHERE uuid = 's2'"));
  // A server whose folder is unknown is kept with an empty link, whereas a monitor configuration
  // whose server is unknown is dropped further down.
  EXPECT_EQ(t.one("SELECT quote(folder_id) FROM servers WHERE uuid = 's1'"), "NULL");
  EXPECT_EQ(t.one("SELECT parent_id FROM folders WHERE uuid = 'f2'"),
            t.one("SELECT id FROM folders WHERE uuid = 'f1'"));
  EXPECT_EQ(t.one("SELECT node_id FROM monitor_configs WHERE uuid = 'm1'"),
            t.one("SELECT id FROM servers WHERE uuid = 's2'"));
  EXPECT_EQ(t.one("SELECT enabled_metrics FROM monitor_configs WHERE uuid = 'm1'"), "[\"cpu\"]");
  EXPECT_EQ(t.one("SELECT count(*) FROM monitor_configs WHERE uuid = 'm2'"), "0") << "no server: dropped";
  // A new row whose payload has no position gets 0.
  EXPECT_EQ(t.one("SELECT position FROM servers WHERE uuid = 's1'"), "0");
  EXPECT_EQ(t.one("SELECT position FROM servers WHERE uuid = 's2'"), "5");

  // Without a position an existing row keeps its own; the stamp and the merge flag stay as sent.
  t.merge({t.record("servers", "s2", stamp(20), server({{"name", "bastion2"}}))});
  EXPECT_EQ(t.one("SELECT name || ' ' || position FROM servers WHERE uuid = 's2'"), "bastion2 5");
  EXPECT_EQ(t.one("SELECT updated_at FROM servers WHERE uuid = 's2'"), stamp(20));
  // The flag has to be back at 0 after the merge, or the triggers would stay silent for local
  // changes.
  EXPECT_EQ(t.one("SELECT val FROM sync_flags WHERE key = 'merge'"), "0");
  // Deleting the jump host through a tombstone clears the link that pointed to it.
  t.merge({t.record("servers", "s1", stamp(30), server({{"name", "web"}, {"jump_uuid", "s2"}})),
           SyncedDb::tomb("servers", "s2", stamp(30))});
  // The same batch set this link again and deleted its target. The deletion's stamp 30 beats the
  // 20 of the stored jump host, so the row goes and the link is emptied instead of pointing at a
  // missing id.
  EXPECT_EQ(t.one("SELECT quote(jump_host_id) FROM servers WHERE uuid = 's1'"), "NULL");
}

// A valid payload of every synchronised table; monitor_configs names the server "s-base".
ordered_json base_payload(const std::string& table) {
  if (table == "ssh_keys") return {{"name", "k"}, {"public_key", "ssh-ed25519 AAAA"}, {"private_key", nullptr}};
  if (table == "folders") return {{"name", "f"}, {"color", nullptr}};
  if (table == "credentials") return {{"name", "c"}, {"auth_type", "password"}, {"username", "u"}};
  if (table == "servers") return server({{"name", "s"}, {"host", "h"}, {"port", 22}});
  if (table == "commands") return {{"title", "t"}, {"content", "uptime"}};
  if (table == "notes") return {{"title", "t"}, {"body", "b"}};
  return {{"enabled_metrics", "[\"cpu\"]"}, {"custom_metrics", "[]"}, {"node_uuid", "s-base"}};
}

// Gives a JSON text of arrays inside each other: nested(3) is [[[]]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(RecordMerge, EveryColumnStoresWhatItsReaderReadsBackAndNothingElse) {
  SyncedDb t;
  // Accepted forms: each case is one record of its table, stored as the mapping says.
  struct Stored {
    const char* table;
    const char* column;
    ordered_json value;
    std::string expect;  // typeof and value as stored
  };
  // The expected text is the storage type, a blank and the value, so a null reads as "null"
  // followed by a bare blank. Integer columns take the 32-bit range up to both ends, booleans
  // become 0 or 1, and scalars in text columns become their text. JSON columns take either a JSON
  // value, stored as compact text, or a string that already holds JSON, here up to 127 levels
  // deep.
  const std::vector<Stored> stored{
      {"servers", "autostart", true, "integer 1"},
      {"servers", "autostart", false, "integer 0"},
      {"servers", "autostart", 1, "integer 1"},
      {"servers", "position", 7, "integer 7"},
      {"servers", "position", -2147483648LL, "integer -2147483648"},
      {"servers", "port", 2147483647, "integer 2147483647"},
      {"servers", "proxy_port", nullptr, "null "},
      {"servers", "tunnels", ordered_json::array({1, "a"}), "text [1,\"a\"]"},
      {"servers", "tunnels", "[{\"type\":\"L\"}]", "text [{\"type\":\"L\"}]"},
      {"servers", "tunnels", nullptr, "null "},
      {"servers", "mirrors", ordered_json{{"k", 1}}, "text {\"k\":1}"},
      {"servers", "mirrors", nested(127), "text " + nested(127)},
      {"servers", "host", "text", "text text"},
      {"servers", "color", 1.5, "text 1.5"},
      {"servers", "color", nullptr, "null "},
      {"servers", "name", 7, "text 7"},
      {"ssh_keys", "passphrase", "p", "text p"},
      {"folders", "color", "teal", "text teal"},
      {"credentials", "password", nullptr, "null "},
      {"commands", "content", true, "text 1"},
      {"notes", "body", ordered_json::array(), "text []"},
      {"monitor_configs", "custom_metrics", ordered_json::array({{{"name", "x"}}}), "text [{\"name\":\"x\"}]"},
      {"monitor_configs", "enabled_metrics", "[]", "text []"},
  };
  // Refused forms: each record is skipped and counted, and nothing of it is stored.
  struct Refused {
    const char* table;
    const char* column;
    ordered_json value;
  };
  // Nothing is bent to fit. The string "1080" is not turned into a number and 1.5 is not rounded.
  // 2147483648 is one past the 32-bit range, and 4294967296 would become 0 if it were cut to 32
  // bits. For autostart, 2 and 0.0 are refused although they are numbers. JSON columns refuse
  // broken JSON and text with 128 levels, one more than the accepted case above.
  const std::vector<Refused> refused{
      {"servers", "port", 1e308},
      {"servers", "port", "abc"},
      {"servers", "port", 1.5},
      {"servers", "port", 2147483648LL},
      {"servers", "port", ordered_json{{"a", 1}}},
      {"servers", "proxy_port", "1080"},
      {"servers", "proxy_port", -2147483649LL},
      {"servers", "proxy_port", 18446744073709551615ULL},
      {"servers", "position", ordered_json::array()},
      {"servers", "position", 4294967296LL},
      {"servers", "autostart", "yes"},
      {"servers", "autostart", 2},
      {"servers", "autostart", 0.0},
      {"servers", "tunnels", "not json"},
      {"servers", "tunnels", "[1,"},
      {"servers", "tunnels", nested(128)},
      {"servers", "mirrors", "{"},
      {"monitor_configs", "enabled_metrics", "cpu"},
      {"monitor_configs", "custom_metrics", nested(200)},
  };

  // The refused monitor configurations name this server, so they are skipped for their value and
  // not for a missing server.
  std::vector<SyncRecord> batch{t.record("servers", "s-base", stamp(5), base_payload("servers"))};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // Starts from a payload that is valid as a whole and changes one column, so that column alone
    // decides the outcome.
    auto p = base_payload(stored[i].table);
    p[stored[i].column] = stored[i].value;
    if (std::string(stored[i].table) == "monitor_configs") {
      // One configuration per server: each accepted configuration gets a server of its own.
      const std::string node = "node-" + std::to_string(i);
      batch.push_back(t.record("servers", node, stamp(5), base_payload("servers")));
      p["node_uuid"] = node;
    }
    // The index in the uuid ties each stored row, and below each skipped record, back to its case.
    batch.push_back(t.record(stored[i].table, "ok-" + std::to_string(i), stamp(10), p));
  }
  for (std::size_t i = 0; i < refused.size(); ++i) {
    auto p = base_payload(refused[i].table);
    p[refused[i].column] = refused[i].value;
    batch.push_back(t.record(refused[i].table, "bad-" + std::to_string(i), stamp(10), p));
  }
  // Skipped records are reported on stderr and do not fail the merge, so the output is captured
  // around the merge to be checked afterwards.
  testing::internal::CaptureStderr();
  t.merge(batch);
  const std::string err = testing::internal::GetCapturedStderr();

  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto& c = stored[i];
    SCOPED_TRACE(std::string(c.table) + "." + c.column + " = " + c.value.dump().substr(0, 40));
    // Builds the query for one column, for example typeof(port) with its value. The coalesce is
    // needed because joining text with a null would make the whole result null.
    EXPECT_EQ(t.one(std::string("SELECT typeof(") + c.column + ") || ' ' || coalesce(" + c.column + ", '') FROM " +
                    c.table + " WHERE uuid = 'ok-" + std::to_string(i) + "'"),
              c.expect);
  }
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const auto& c = refused[i];
    SCOPED_TRACE(std::string(c.table) + "." + c.column + " = " + c.value.dump().substr(0, 40));
    const std::string uuid = "bad-" + std::to_string(i);
    EXPECT_EQ(t.one(std::string("SELECT count(*) FROM ") + c.table + " WHERE uuid = '" + uuid + "'"), "0");
    // The message names table and column, which proves that the record was skipped for the value
    // under test and not for another member.
    EXPECT_NE(err.find("[SYNC] skipped record uuid=" + uuid + " type=" + c.table + ": [SYNC] UNREADABLE_VALUE " +
                       c.table + "." + c.column + ": "),
              std::string::npos)
        << err;
  }
  EXPECT_NE(err.find("[SYNC] merge committed with " + std::to_string(refused.size()) + " record(s) skipped\n"),
            std::string::npos)
      << err;
  // Every record that was not refused is in place.
  EXPECT_EQ(t.one("SELECT count(*) FROM servers WHERE uuid = 's-base'"), "1");
  // Adds up the "ok-" rows of all synchronised tables. The helper servers are named "node-" and
  // "s-base" and do not count, so the sum must equal the number of accepted cases.
  std::size_t present = 0;
  for (const auto& e : SYNC_ENTITIES) {
    present += std::stoul(t.one(std::string("SELECT count(*) FROM ") + e.table + " WHERE uuid LIKE 'ok-%'"));
  }
  EXPECT_EQ(present, stored.size());
}

TEST(RecordMerge, BadRecordsAreSkippedAndCountedTheRestCommits) {
  SyncedDb t;
  // A key other than the database's own, so the blob sealed with it cannot be opened by the merge.
  vault::VaultKey other;
  other.bytes.fill(9);
  // Built as a normal record first, after which its blob is replaced by one sealed with the other
  // key.
  auto foreign = t.record("notes", "n-foreign", stamp(10), {{"title", "x"}});
  {
    std::string text = "{\"title\":\"x\"}";
    foreign.blob =
        *encrypt_record_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), other);
  }
  // This blob opens with the right key but holds text that is no JSON, so it fails one step later
  // than the foreign one.
  auto not_json = t.record("notes", "n-text", stamp(10), {});
  {
    std::string text = "not json";
    not_json.blob =
        *encrypt_record_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), t.dek);
  }
  // Not marked as deleted, yet without a blob: a live record with nothing to store.
  SyncRecord no_blob{"n-none", "notes", stamp(10), false, std::nullopt};
  t.exec_quiet("INSERT INTO servers (name, host, uuid, updated_at) VALUES ('a', 'h', 'taken', '" + stamp(1) + "')");
  testing::internal::CaptureStderr();
  t.merge({
      foreign,
      not_json,
      no_blob,
      t.record("notes", "n-array", stamp(10), ordered_json::array()),
      // notes.title is free, but servers.mirrors is NOT NULL: a JSON null there fails the upsert.
      t.record("servers", "s-null", stamp(10), server({{"name", "n"}, {"mirrors", nullptr}})),
      t.record("notes", "n-good", stamp(10), {{"title", "kept"}}),
      t.record("dek_escrow", std::string(kEscrowUuid), kZeroStamp, {}),
      t.record("unknown_table", "z", stamp(10), {{"title", "x"}}),
  });
  const std::string err = testing::internal::GetCapturedStderr();
  // Several failing records come before the good one in the batch, and still it is stored: a
  // failure undoes its own record, not the whole merge.
  EXPECT_EQ(t.one("SELECT group_concat(title) FROM notes"), "kept");
  EXPECT_NE(err.find("[SYNC] skipped record uuid=n-foreign type=notes: [CRYPTO] DECRYPT_FAILURE: Possible wrong key "
                     "or corrupted data. Details: "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[SYNC] skipped record uuid=n-text type=notes: [SYNC] PAYLOAD_JSON: "), std::string::npos) << err;
  EXPECT_NE(err.find("[SYNC] skipped record uuid=n-none type=notes: [SYNC] ENTITY_NO_BLOB\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[SYNC] skipped record uuid=n-array type=notes: [SYNC] PAYLOAD_NOT_OBJ\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[SYNC] skipped record uuid=s-null type=servers: [SYNC] UPSERT servers: "), std::string::npos)
      << err;
  // The five are the foreign, non-JSON, blobless, array and null-mirrors records. The escrow
  // record and the unknown type are passed over without being counted.
  EXPECT_NE(err.find("[SYNC] merge committed with 5 record(s) skipped\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("unknown_table"), std::string::npos) << "types outside the list are silent";
  EXPECT_EQ(err.find("dek_escrow"), std::string::npos);
}

// A payload whose members nest deeper than any JSON the program takes in is skipped whole, before
// it is parsed; one at the bound is stored with its members as their compact text.
TEST(RecordMerge, DeeplyNestedPayloadsAreSkippedAndTheBoundStillFits) {
  SyncedDb t;
  // Puts raw text into the blob instead of dumping a JSON value, since one of the payloads below
  // is left unclosed and cannot be written as a value.
  auto sealed_text = [&](const std::string& uuid, const std::string& text) {
    auto r = t.record("servers", uuid, stamp(10), {});
    r.blob = *encrypt_record_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), t.dek);
    return r;
  };
  // Stops right after the tunnels key, so each caller supplies the value and, where wanted, the
  // closing brace.
  const std::string head = R"({"name":"n","host":"h","port":22,"autostart":0,"mirrors":"[]","notes":"",)"
                           R"("run_on_connect":"","tunnels":)";
  const std::string deep(200000, '[');
  // Objects inside arrays, at the deepest level the bound allows (the payload itself is level 1).
  std::string at_bound;
  // Each round opens an array and an object, so 62 rounds make 124 levels. The inner [[]] adds 2
  // and the payload itself 1, which comes to 127.
  for (int i = 0; i < 62; ++i) at_bound += "[{\"k\":";
  at_bound += "[[]]";
  for (int i = 0; i < 62; ++i) at_bound += "}]";
  testing::internal::CaptureStderr();
  t.merge({
      sealed_text("s-deep", head + deep + std::string(200000, ']') + "}"),
      sealed_text("s-deep-unclosed", head + deep),
      sealed_text("s-bound", head + at_bound + "}"),
  });
  const std::string err = testing::internal::GetCapturedStderr();
  // The unclosed text gets the same message as the closed one, so reading stops at the depth limit
  // and not at the missing end.
  for (const char* uuid : {"s-deep", "s-deep-unclosed"}) {
    EXPECT_NE(err.find(std::string("[SYNC] skipped record uuid=") + uuid +
                       " type=servers: [SYNC] PAYLOAD_JSON: recursion limit exceeded at line 1 column "),
              std::string::npos)
        << err.substr(0, 2000);
  }
  EXPECT_EQ(t.one("SELECT count(*) FROM servers WHERE uuid LIKE 's-deep%'"), "0");
  // The text was built without blanks, so its compact form is the same text again.
  EXPECT_EQ(t.one("SELECT tunnels FROM servers WHERE uuid = 's-bound'"), at_bound);
}

TEST(RecordMerge, ClockCatchesUpCappedAndEvenWhenTheMergeFails) {
  SyncedDb t;
  // Taken before the merge, it gives the lower bound for the capped clock; a reading after the
  // merge gives the upper one.
  const std::uint64_t before = wall_clock_millis();
  // A transaction already open makes the merge's own BEGIN fail.
  t.exec("BEGIN");
  auto r = merge_remote_records(
      t.db, t.dek, std::vector<SyncRecord>{SyncedDb::tomb("notes", "n", "999999999999999:00000:z")}, *t.clock);
  // Read before the ROLLBACK, which would itself undo a flag set inside this transaction and so
  // hide a flag left standing.
  EXPECT_EQ(t.one("SELECT val FROM sync_flags WHERE key = 'merge'"), "0") << "the flag is cleared after a failure";
  t.exec("ROLLBACK");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("[SYNC] TX_BEGIN: ")) << r.error();
  const std::uint64_t ms = t.clock->packed() >> 16;
  // The incoming stamp lies far in the future, so the clock ends at the wall clock plus the cap,
  // although the merge stored nothing.
  EXPECT_GE(ms, before + kClockSkewCapMs);
  EXPECT_LE(ms, wall_clock_millis() + kClockSkewCapMs);
  // A local change after the merge sorts after what was merged.
  t.exec("INSERT INTO notes (title) VALUES ('later')");
  // The insert is stamped by the trigger from the clock that was moved forward. The bound is one
  // millisecond below the lowest value the clock can have, so counter and node play no part in the
  // comparison.
  EXPECT_GT(t.one("SELECT updated_at FROM notes"), stamp(before + kClockSkewCapMs - 1));
}

TEST(RecordMerge, AFlagThatFailsToClearIsClearedAtTheNextOpen) {
  test::VaultApp a("merge-flag");
  ASSERT_EQ(*a.call("create_profile", Json{{"name", "work"}, {"password", "merge-flag-password"}}), "null");
  // The merge's final clear fails, and the flag is saved standing with the profile.
  a.exec("CREATE TRIGGER keep_flag BEFORE UPDATE ON sync_flags WHEN NEW.val = 0 BEGIN SELECT RAISE(ABORT, 'no'); END");
  {
    // The scope ends the lock on the connection before the calls below work on the same profile.
    auto g = a.db()->conn->lock();
    ASSERT_TRUE(g && **g);
    vault::Database& db = ***g;
    auto dek = get_or_create_dek(db);
    ASSERT_TRUE(dek.has_value());
    auto clock = new_hlc_clock("dev", 0);
    const std::string text = "{\"title\":\"merged\"}";
    auto blob =
        encrypt_record_blob(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), dek->key);
    std::vector<SyncRecord> batch{{"n1", "notes", stamp(10), false, *blob}};
    // The merge reports success even though its last step, clearing the flag, is refused by the
    // trigger.
    ASSERT_TRUE(merge_remote_records(db, dek->key, batch, *clock).has_value());
  }
  EXPECT_EQ(a.column("SELECT val FROM sync_flags WHERE key = 'merge'"), std::vector<std::string>{"1"});
  // The trigger has to go before the profile is saved. Stored with it, it would also refuse the
  // clearing at the next open.
  a.exec("DROP TRIGGER keep_flag");
  // Saves the flag with its value 1, so the next open really starts from the stuck state.
  ASSERT_EQ(*a.call("persist_vault"), "null");
  ASSERT_EQ(*a.call("close_profile"), "null");

  ASSERT_EQ(*a.call("select_profile", Json{{"name", "work"}}), "true");
  ASSERT_EQ(*a.call("setup_master_db", Json{{"password", "merge-flag-password"}}), "null");
  EXPECT_EQ(a.column("SELECT val FROM sync_flags WHERE key = 'merge'"), std::vector<std::string>{"0"});
  // A plain insert gets a uuid from the triggers only while the flag is down, so a uuid of 32
  // characters shows that changes are tracked again.
  a.exec("INSERT INTO notes (title) VALUES ('tracked')");
  EXPECT_EQ(a.column("SELECT length(uuid) FROM notes WHERE title = 'tracked'"), std::vector<std::string>{"32"});
  // The row merged before the stuck flag was saved has survived closing and opening.
  EXPECT_EQ(a.column("SELECT title FROM notes WHERE uuid = 'n1'"), std::vector<std::string>{"merged"});
}

TEST(RecordExport, BoundsAreStrictAndEverythingGoesWithTheEmptyBound) {
  SyncedDb t;
  // The last three rows lack a uuid, have no stamp or have an empty one. None of them appears in
  // any export below, not even with the empty bound.
  t.exec_quiet("INSERT INTO notes (title, uuid, updated_at) VALUES ('a', 'n1', '" + stamp(100) + "'), ('b', 'n2', '" +
               stamp(200) + "'), ('no-uuid', NULL, '" + stamp(300) +
               "'), ('no-stamp', 'n3', NULL), ('empty', 'n4', '')");
  t.exec("INSERT INTO sync_tombstones VALUES ('d1', 'commands', '" + stamp(100) + "'), ('d2', 'notes', '" + stamp(250) +
         "')");
  // Lists the uuids in export order and marks deletions with a dash; live rows come before
  // tombstones.
  auto uuids = [&](const std::string& since) {
    auto r = collect_sync_changes(t.db, t.dek, since);
    EXPECT_TRUE(r.has_value()) << r.error();
    std::string out;
    for (const auto& rec : *r) out += rec.uuid + (rec.deleted ? "- " : " ");
    return out;
  };
  EXPECT_EQ(uuids(""), "n1 n2 d1- d2- ");
  EXPECT_EQ(uuids(stamp(100)), "n2 d2- ") << "a stamp equal to the bound is left out";
  // The row n2 sits exactly at 200 and drops out, while the deletion at 250 is still newer.
  EXPECT_EQ(uuids(stamp(200)), "d2- ");
  EXPECT_EQ(uuids(stamp(250)), "");
}

TEST(RecordExport, PayloadsListColumnsThenLinksAndTravelToAnotherProfile) {
  SyncedDb a;
  // Rows are linked by literal ids below: in an empty database each first row gets id 1, so
  // bastion is server 1 and web is server 2. Plain statements leave the triggers active, so these
  // rows get uuids and stamps.
  a.exec("INSERT INTO folders (name) VALUES ('ops')");
  a.exec("INSERT INTO ssh_keys (name, public_key, private_key) VALUES ('k', 'pub', 'secret-key')");
  a.exec("INSERT INTO credentials (name, username, key_id) VALUES ('c', 'root', 1)");
  a.exec(
      "INSERT INTO servers (name, host, port, folder_id, credential_id, key_id, position) "
      "VALUES ('bastion', 'b', 22, 1, 1, 1, 3)");
  a.exec("INSERT INTO servers (name, host, jump_host_id, tunnels) VALUES ('web', 'w', 1, '[{\"type\":\"local\"}]')");
  a.exec("INSERT INTO monitor_configs (node_id, enabled_metrics) VALUES (2, '[\"cpu\"]')");
  a.exec("INSERT INTO commands (title, content) VALUES ('up', 'uptime')");
  a.exec("INSERT INTO notes (title, body) VALUES ('n', 'body')");
  a.exec("INSERT INTO notes (title) VALUES ('gone')");
  // Deleting a tracked note leaves a tombstone, the single deletion in the export.
  a.exec("DELETE FROM notes WHERE title = 'gone'");
  // A folder without uuid exports as a null link.
  a.exec_quiet("INSERT INTO folders (name) VALUES ('untracked')");
  // Web now points to folder 2, which has no uuid that could travel.
  a.exec("UPDATE servers SET folder_id = 2 WHERE name = 'web'");

  auto out = collect_sync_changes(a.db, a.dek, "");
  ASSERT_TRUE(out.has_value()) << out.error();
  std::string order;
  for (const auto& r : *out) order += r.entity_type + (r.deleted ? "(deleted) " : " ");
  // Keys, folders and credentials come before the servers that link to them, servers before the
  // monitor configurations, and deletions last. The untracked folder is missing, since a row
  // without uuid is not exported.
  EXPECT_EQ(order, "ssh_keys folders credentials servers servers commands notes monitor_configs notes(deleted) ");
  // Index 4 is the second server in the order just checked, which is web.
  const SyncRecord& web = (*out)[4];
  auto payload = a.payload_of(web);
  std::string keys;
  for (const auto& [k, v] : payload.items()) keys += k + ",";
  // The numeric link columns are absent because row ids mean something in their own database
  // alone. The uuids of the linked rows stand at the end in their place.
  EXPECT_EQ(keys,
            "name,host,port,username,password,proxy_type,proxy_host,proxy_port,tunnels,auth_type,autostart,mirrors,"
            "color,notes,run_on_connect,position,edited_by,credential_uuid,folder_uuid,key_uuid,jump_uuid,");
  EXPECT_EQ(payload["jump_uuid"], a.one("SELECT uuid FROM servers WHERE name = 'bastion'"));
  EXPECT_TRUE(payload["folder_uuid"].is_null());
  EXPECT_EQ(payload["tunnels"], "[{\"type\":\"local\"}]") << "JSON held in a text column travels as a string";
  EXPECT_EQ(payload["autostart"], 0);
  EXPECT_EQ(web.blob->find("secret"), std::string::npos);
  auto again = collect_sync_changes(a.db, a.dek, "");
  EXPECT_NE((*again)[4].blob, web.blob) << "every export seals with a fresh nonce";

  // The same records merged into a second profile give the same rows and links there.
  SyncedDb b;
  // The second profile needs the sender's key, otherwise each live record would be skipped as
  // undecryptable.
  b.dek = a.dek;
  // This note gets row id 1, as the sender's note has in its own database. Records are matched by
  // uuid, so the two must not collide.
  b.exec("INSERT INTO notes (title, body) VALUES ('local only', 'x')");
  b.merge(*out);
  // Follows each link through the local ids and prints the names found there, so a link to the
  // wrong row shows up as a wrong name. A missing port or link prints a dash.
  const std::string servers =
      "SELECT group_concat(s.name || '/' || coalesce(s.port, '-') || '/' || s.position || '/' || coalesce(f.name, '-') "
      "|| '/' || coalesce(c.username, '-') || '/' || coalesce(k.private_key, '-') || '/' || coalesce(j.name, '-'), ' "
      "') "
      "FROM (SELECT * FROM servers ORDER BY name) s LEFT JOIN folders f ON f.id = s.folder_id LEFT JOIN credentials c "
      "ON c.id = s.credential_id LEFT JOIN ssh_keys k ON k.id = s.key_id LEFT JOIN servers j ON j.id = s.jump_host_id";
  EXPECT_EQ(b.one(servers), "bastion/22/3/ops/root/secret-key/- web/-/0/-/-/-/bastion");
  const std::string stamps = "SELECT group_concat(uuid || updated_at) FROM (SELECT * FROM servers ORDER BY uuid)";
  // Both uuid and stamp must be equal, since a merge takes over the sender's stamps.
  EXPECT_EQ(b.one(stamps), a.one(stamps));
  EXPECT_EQ(b.one("SELECT enabled_metrics FROM monitor_configs m JOIN servers s ON s.id = m.node_id "
                  "WHERE s.name = 'web'"),
            "[\"cpu\"]");
  EXPECT_EQ(b.one("SELECT count(*) FROM notes"), "2") << "the merged note beside the local one";
  EXPECT_EQ(b.one("SELECT count(*) FROM sync_tombstones"), "1");
  // Nothing was stamped anew by the merge: the second profile sends back every record as it came.
  auto back = collect_sync_changes(b.db, b.dek, "");
  ASSERT_TRUE(back.has_value()) << back.error();
  // Uuid and stamp are joined into one key, so a record that came back with a changed stamp would
  // not be found.
  std::set<std::string> returned;
  for (const auto& r : *back) returned.insert(r.uuid + " " + r.updated_at);
  for (const auto& r : *out) EXPECT_TRUE(returned.contains(r.uuid + " " + r.updated_at)) << r.entity_type;
  // The one record more is the note that existed here before the merge: nine records came in and
  // ten go out.
  EXPECT_EQ(back->size(), out->size() + 1);
}

}  // namespace
}  // namespace tessaline::sync
