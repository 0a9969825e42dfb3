/*
 * Runs the sync layer against a fresh TrackedDb in each database test, reading results back as
 * text through SQL. setup_sync_schema installs triggers that give new rows an id and a stamp and
 * record deletions, while backfill_sync_uuids fills in rows stored without them. Expected ids are
 * recomputed with derive_record_uuid, so the tests pin which columns an id depends on. Failures
 * come back as error values whose exact text is checked, along with what the database still holds
 * afterwards. The last two tests need no database and cover the encrypted blobs.
 */
#include <gtest/gtest.h>

#include "sync/sync.hpp"
#include "test_support/refusing_random_source.hpp"
#include "test_support/tracked_db.hpp"
#include "vault/key_derivation.hpp"
#include "vault/schema.hpp"

namespace tessaline::sync {
namespace {

using vault::Database;

TEST(SyncSchema, TriggersStampInsertsUpdatesAndDeletes) {
  TrackedDb t;
  ASSERT_TRUE(setup_sync_schema(t.db).has_value());
  ASSERT_TRUE(setup_sync_schema(t.db).has_value()) << "a second set-up succeeds";
  t.exec("INSERT INTO servers (name, host) VALUES ('a', 'h')");
  auto uuid = t.one("SELECT uuid FROM servers");
  auto stamp = t.one("SELECT updated_at FROM servers");
  EXPECT_EQ(uuid.size(), 32u);
  EXPECT_TRUE(stamp.ends_with(":dev"));
  EXPECT_EQ(t.one("SELECT edited_by FROM servers"), "NULL");

  // The label is looked up when a row changes: the insert above ran without one and left edited_by
  // NULL, while the update below picks up 'ann'.
  t.exec("INSERT INTO sync_meta VALUES ('editor_label', 'ann')");
  t.exec("UPDATE servers SET name = 'b'");
  // Stamps are compared as text, so a later change must sort after the earlier one even when both
  // happen in quick succession.
  EXPECT_GT(t.one("SELECT updated_at FROM servers"), stamp);
  EXPECT_EQ(t.one("SELECT edited_by FROM servers"), "ann");

  // A row that brings its own uuid and stamp keeps both; the insert trigger must not replace 's1'.
  t.exec("INSERT INTO servers (name, uuid, updated_at) VALUES ('given', 'u1', 's1')");
  EXPECT_EQ(t.one("SELECT updated_at FROM servers WHERE uuid = 'u1'"), "s1");

  t.exec("INSERT INTO monitor_configs (node_id) VALUES (1)");
  auto mstamp = t.one("SELECT updated_at FROM monitor_configs");
  // The id derives from the uuid of the server that node_id points to, not from the local row
  // number 1.
  EXPECT_EQ(t.one("SELECT uuid FROM monitor_configs"), *derive_record_uuid("monitor_configs", {uuid}));
  t.exec("UPDATE monitor_configs SET paused = 0");
  EXPECT_EQ(t.one("SELECT updated_at FROM monitor_configs"), mstamp);

  t.exec("DELETE FROM servers WHERE uuid = 'u1'");
  EXPECT_EQ(t.one("SELECT entity_type FROM sync_tombstones WHERE uuid = 'u1'"), "servers");

  // While the merge flag is set the triggers stay quiet, so the note is stored without an id.
  t.exec("INSERT INTO sync_flags VALUES ('merge', 1)");
  t.exec("INSERT INTO notes (title) VALUES ('quiet')");
  EXPECT_EQ(t.one("SELECT uuid FROM notes"), "NULL");
}

TEST(SyncSchema, DerivedUuidFunctionTreatsOddArguments) {
  TrackedDb t;
  // NULL counts as empty text. A number is not turned into text: two identical calls with 5 give
  // different ids, so nothing may rely on such a result repeating.
  EXPECT_EQ(t.one("SELECT sync_derived_uuid(NULL, 'x')"), t.one("SELECT sync_derived_uuid('', 'x')"));
  EXPECT_NE(t.one("SELECT sync_derived_uuid('t', 5)"), t.one("SELECT sync_derived_uuid('t', 5)"));
}

TEST(Backfill, DerivesIdsFallsBackOnDuplicatesAndOnIdsAlreadyTaken) {
  TrackedDb t;
  // The triggers are not installed yet, so these rows stay without ids. Row 1 gets the id derived
  // from w, h, 22, r; row 2, with its port written as 22.0, must end up with a different one.
  t.exec("INSERT INTO servers (name, host, port, username) VALUES ('w', 'h', 22, 'r'), ('w', 'h', 22.0, 'r')");
  t.exec("INSERT INTO notes (title) VALUES ('')");
  // A folder synced from elsewhere already holds the uuid the backfill would derive for 'f'.
  auto taken = *derive_record_uuid("folders", {"f"});
  t.exec("INSERT INTO folders (name, uuid, updated_at) VALUES ('f', '" + taken + "', 'x'), ('f', NULL, NULL)");
  t.exec("INSERT INTO monitor_configs (node_id) VALUES (1)");
  auto changed = backfill_sync_uuids(t.db);
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_TRUE(*changed);
  auto derived = *derive_record_uuid("servers", {"w", "h", "22", "r"});
  EXPECT_EQ(t.one("SELECT uuid FROM servers WHERE id = 1"), derived);
  EXPECT_NE(t.one("SELECT uuid FROM servers WHERE id = 2"), derived);
  EXPECT_EQ(t.one("SELECT updated_at FROM servers WHERE id = 2"), kBackfillStamp);
  EXPECT_NE(t.one("SELECT uuid FROM folders WHERE id = 2"), taken);
  // This id is built from server 1's new id, so the backfill has to settle the servers before the
  // monitor configs.
  EXPECT_EQ(t.one("SELECT uuid FROM monitor_configs"), *derive_record_uuid("monitor_configs", {derived}));
  EXPECT_EQ(t.one("SELECT length(uuid) FROM notes"), "32");
  // Set-up comes after the backfill here, so its unique indexes are built over the ids just
  // assigned. A second backfill then finds nothing to change and returns false.
  ASSERT_TRUE(setup_sync_schema(t.db).has_value()) << "the unique indexes hold";
  EXPECT_FALSE(*backfill_sync_uuids(t.db));
}

TEST(DataKey, CreatedOnceThenReadAndBadTextRefused) {
  TrackedDb t;
  ASSERT_TRUE(setup_sync_schema(t.db).has_value());
  auto first = get_or_create_dek(t.db);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->created);
  auto hex = t.one("SELECT value FROM sync_meta WHERE key='dek'");
  EXPECT_EQ(hex, hex_encode(first->key.bytes));
  // Hex digits in upper case must decode to the same key, with no new key created.
  auto upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  t.exec("UPDATE sync_meta SET value = '" + upper + "' WHERE key = 'dek'");
  auto second = get_or_create_dek(t.db);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(second->key.bytes, first->key.bytes);

  // A stored key that cannot be used is reported and kept: records sent under it stay readable
  // once it is repaired.
  const std::string kept = "; it is kept as it is";
  struct Case {
    std::string stored;  // an SQL literal
    std::string error;
  };
  // Each case fails at a different step: 62 digits decode to 31 bytes, 63 digits cannot pair up,
  // and 'abg' plus 61 digits has the right length of 64 but a bad digit at position 2, counted
  // from 0. The last holds the right bytes as a blob, which is refused for its type.
  for (const auto& c : std::vector<Case>{
           {"'" + std::string(62, 'a') + "'",
            "[SHARE] DEK_LENGTH: the stored data key holds 31 bytes instead of 32" + kept},
           {"''", "[SHARE] DEK_LENGTH: the stored data key holds 0 bytes instead of 32" + kept},
           {"'" + std::string(63, 'a') + "'", "[SHARE] DEK_HEX: Odd number of digits"},
           {"'abg" + std::string(61, 'a') + "'", "[SHARE] DEK_HEX: Invalid character 'g' at position 2"},
           {"x'" + hex + "'", "[SHARE] DEK_READ: Invalid column type Blob at index: 0, name: value (expected Text)"},
       }) {
    t.exec("UPDATE sync_meta SET value = " + c.stored + " WHERE key = 'dek'");
    auto r = get_or_create_dek(t.db);
    ASSERT_FALSE(r.has_value()) << c.stored;
    EXPECT_EQ(r.error(), c.error);
    // Comparing inside SQL checks the type too, since SQLite never treats a blob as equal to text.
    EXPECT_EQ(t.one("SELECT value = " + c.stored + " FROM sync_meta WHERE key = 'dek'"), "1")
        << "the stored value is kept";
  }
  // A row that fails to read is no missing row: nothing is written in its place.
  t.exec("DROP TABLE sync_meta; CREATE VIEW sync_meta(key, value) AS SELECT 'dek', abs(-9223372036854775807 - 1)");
  auto unreadable = get_or_create_dek(t.db);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), "[SHARE] DEK_READ: integer overflow");
}

TEST(RandomSource, AFailedDrawFailsAndStoresNoKeyIdentityOrRow) {
  TrackedDb t;
  ASSERT_TRUE(setup_sync_schema(t.db).has_value());
  // The merge flag keeps the triggers from assigning ids to the two servers, leaving them for the
  // backfill. It is removed again so that the triggers act on the inserts at the end.
  t.exec("INSERT INTO sync_flags VALUES ('merge', 1)");
  t.exec("INSERT INTO servers (name, host, port, username) VALUES ('w', 'h', 22, 'r'), ('w', 'h', 22, 'r')");
  t.exec("DELETE FROM sync_flags");
  test::RefusingRandomSource refusing;
  const std::string failed = vault::kRandomSourceFailed;

  auto dek = get_or_create_dek(t.db);
  ASSERT_FALSE(dek.has_value());
  EXPECT_EQ(dek.error(), failed);
  EXPECT_EQ(t.one("SELECT count(*) FROM sync_meta"), "0");

  auto identity = store_profile_identity(t.db);
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error(), failed);
  EXPECT_EQ(t.one("SELECT count(*) FROM sync_meta"), "0");

  // The second server's derived id is the first one's: it needs a fresh one and gets none.
  auto backfill = backfill_sync_uuids(t.db);
  ASSERT_FALSE(backfill.has_value());
  EXPECT_EQ(backfill.error(), failed);
  EXPECT_EQ(t.one("SELECT quote(uuid) FROM servers WHERE id = 2"), "NULL");

  // The triggers' ids: the statement fails and its row is not stored.
  for (const char* insert :
       {"INSERT INTO notes (title) VALUES ('n')", "INSERT INTO monitor_configs (node_id) VALUES (9)"}) {
    auto r = t.db.exec(insert);
    ASSERT_FALSE(r.has_value()) << insert;
    EXPECT_NE(r.error().find(failed), std::string::npos) << r.error();
  }
  EXPECT_EQ(t.one("SELECT count(*) FROM notes"), "0");
  EXPECT_EQ(t.one("SELECT count(*) FROM monitor_configs"), "0");
}

TEST(RecordBlobs, EncryptDecryptAndRefuseShortBlobs) {
  vault::VaultKey key;
  key.bytes.fill(1);
  std::string text = "{\"name\":\"x\"}";
  std::vector<std::uint8_t> plain(text.begin(), text.end());
  auto a = encrypt_record_blob(plain, key);
  auto b = encrypt_record_blob(plain, key);
  ASSERT_TRUE(a && b);
  // Encrypting the same bytes twice under one key must give different blobs.
  EXPECT_NE(*a, *b);
  auto back = decrypt_record_blob(*b, key);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(std::string(back->begin(), back->end()), text);
  // 54 hex digits are 27 bytes, one less than the 28 bytes that even an empty record takes up (56
  // digits, below).
  EXPECT_EQ(decrypt_record_blob(std::string(54, '0'), key).error(), "[SYNC] BLOB_TOO_SHORT");
  auto empty = encrypt_record_blob({}, key);
  EXPECT_EQ(empty->size(), 56u);
  EXPECT_TRUE(decrypt_record_blob(*empty, key)->empty());
}

TEST(Escrow, BuildsTheFixedRecordAndUnwrapsWithThePassword) {
  vault::VaultSalt salt{};
  salt.fill(4);
  std::string pw = "escrow-password";
  auto key = vault::derive_key_now(pw, salt);
  ASSERT_TRUE(key.has_value());
  vault::VaultKey dek;
  dek.bytes.fill(0x42);
  auto rec = build_escrow_record(*key, salt, dek);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->uuid, kEscrowUuid);
  EXPECT_EQ(rec->updated_at, kZeroStamp);
  // 154 hex digits are 77 bytes, the first being the version, 02. The salt is not passed to
  // unwrap_escrow, so the blob itself has to carry what the password needs to open it.
  EXPECT_EQ(rec->blob->size(), 154u);
  EXPECT_TRUE(rec->blob->starts_with("02"));
  auto opened = unwrap_escrow(*rec->blob, "escrow-password");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->bytes, dek.bytes);
  // These three pin the order of the checks: hex first, as 'zz' is not called too short; then
  // length, as 44 zero bytes are not called a bad version; then the version, reached here with 45
  // bytes.
  EXPECT_EQ(unwrap_escrow("01" + std::string(88, '0'), "x").error(), "[SYNC] ESCROW_BAD_VERSION: 1");
  EXPECT_EQ(unwrap_escrow("zz", "x").error(), "[SYNC] ESCROW_BAD_HEX");
  EXPECT_EQ(unwrap_escrow(std::string(88, '0'), "x").error(), "[SYNC] ESCROW_TOO_SHORT");
}

}  // namespace
}  // namespace tessaline::sync
