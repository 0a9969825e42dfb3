/*
 * Pins the exact JSON text written for sync and sharing results, the SET clause built for upserts,
 * and the way SQLite rows become values or errors. The writer and clause tests are plain calls on
 * hand-built values. The row tests run prepared statements on an in-memory database; the
 * single-row readers step the statement themselves, so the order of calls in a test is the order
 * of rows.
 */
#include "sync/sync_records.hpp"

#include <gtest/gtest.h>

#include "lib/json_types.hpp"
#include "sync/sync_command_helpers.hpp"
#include "sync/sync_response_encoders.hpp"
#include "sync/sync_row_readers.hpp"
#include "test_support/row_table.hpp"

namespace tessaline::sync {
namespace {

// Whole texts are compared, so key order counts too. Unset values differ by type: a record without
// a blob leaves the key out, while an unset diff, public_key, share_id or role is written as null.
// A deleted record still writes its blob if it has one.
TEST(SyncRecordWriters, GoldenForms) {
  const std::pair<std::string, std::string> cases[] = {
      {record_json(SyncRecord{"u", "servers", "s", false, std::nullopt}),
       R"({"uuid":"u","entity_type":"servers","updated_at":"s","deleted":false})"},
      {record_json(SyncRecord{"u", "servers", "s", true, "b"}),
       R"({"uuid":"u","entity_type":"servers","updated_at":"s","deleted":true,"blob":"b"})"},
      {record_json(SyncStats{3, 0, {}, std::nullopt}),
       R"({"total_records":3,"vault_bytes":0,"recent_edits":[],"diff":null})"},
      {record_json(SyncStats{1, 2, {RecentEdit{"a", "", "t"}}, SyncDiff{1, 2, 3, {"x"}}}),
       R"({"total_records":1,"vault_bytes":2,"recent_edits":[{"name":"a","edited_by":"","updated_at":"t"}],)"
       R"("diff":{"in_sync":1,"needs_push":2,"needs_pull":3,"out_of_sync_nodes":["x"]}})"},
      {record_json(SyncResult{}), R"({"pushed":0,"pulled":0})"},
      {record_json(IdentityStatus{true, false, std::nullopt}),
       R"({"exists_on_server":true,"unlocked":false,"public_key":null})"},
      {record_json(ShareStatus{"p", std::nullopt, std::nullopt, false, true, "e@x"}),
       R"({"profile":"p","share_id":null,"role":null,"identity_unlocked":false,"signed_in":true,"email":"e@x"})"},
      {record_json(ShareInfo{"s", "n", "owner", "active", "o@x"}),
       R"({"share_id":"s","name":"n","role":"owner","status":"active","owner_email":"o@x"})"},
      {record_json(MemberInfo{-5, "e", "r", "s"}), R"({"user_id":-5,"email":"e","role":"r","status":"s"})"},
      {record_json(SyncProfileInfo{"p", "n", 9, 8, "t"}),
       R"({"profile":"p","name":"n","records":9,"live_records":8,"last_updated":"t"})"},
      {record_json(ShareIdResult{"s"}) + record_json(RoleResult{"r"}) + record_json(EmailResult{"e"}),
       R"({"share_id":"s"}{"role":"r","owner_email":null,"fingerprint":null}{"email":"e","fingerprint":""})"},
      {record_json(MemberEntry{{-5, "e", "r", "s"}, "ab12 cd34 ef56 7890"}),
       R"({"user_id":-5,"email":"e","role":"r","status":"s","fingerprint":"ab12 cd34 ef56 7890"})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(SyncRecordWriters, OutOfSyncNodesAreCapped) {
  SyncDiff diff;
  for (int i = 0; i < 30; ++i) diff.out_of_sync_nodes.push_back("n" + std::to_string(i));
  // The cap belongs to the writer: the diff itself keeps all 30 names. Names are kept from the
  // front in their order, so entry 19 is still n19.
  auto j = Json::parse(record_json(diff));
  EXPECT_EQ(j["out_of_sync_nodes"].size(), kMaxOutOfSyncNodes);
  EXPECT_EQ(j["out_of_sync_nodes"][19], "n19");
}

TEST(SyncResponseEncoders, RoundResult) { EXPECT_EQ(serialize_sync_result({}).value(), R"({"pushed":0,"pulled":0})"); }

TEST(UpsertSetClause, PositionRule) {
  using V = std::vector<std::string>;
  // uuid is the conflict key and is never assigned, so a column list holding nothing else gives an
  // empty clause.
  EXPECT_EQ(upsert_set_clause({"uuid"}, "servers", true), V{});
  // In an upsert, excluded names the incoming row and the table name the stored one. With the flag
  // set, position=servers.position therefore keeps the local order while the other columns take
  // the incoming values.
  EXPECT_EQ(upsert_set_clause({"uuid", "updated_at", "deleted", "position", "name"}, "servers", true),
            (V{"updated_at=excluded.updated_at", "deleted=excluded.deleted", "position=servers.position",
               "name=excluded.name"}));
  EXPECT_EQ(upsert_set_clause({"uuid", "position"}, "folders", false), V{"position=excluded.position"});
  // These errors carry no "ERR:" prefix.
  EXPECT_EQ(db_not_open_error().error(), "[STATE] DB_NOT_OPEN");
  EXPECT_EQ(make_share_error("[SHARE] BAD_SALT").error(), "[SHARE] BAD_SALT");
}

// ---- statements on a real in-memory database ------------------------------------------

TEST(RowReaders, BackfillRowsAsTexts) {
  test::RowTable d;
  auto st = d.prepare("SELECT id, a, b, c FROM t ORDER BY rowid");
  // Column 0 is the key and 3 is the number of value columns after it. Values come back as text,
  // with NULL as nullopt.
  auto rows = collect_row_values(st.get(), 3);
  // The NULL key and the text key '4' are left out.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].key, 1);
  EXPECT_EQ(rows[0].values, (std::vector<std::optional<std::string>>{"x", std::nullopt, "2.5"}));
  // This is 2^31, one past the largest 32-bit signed integer, so keys must be read as 64-bit.
  EXPECT_EQ(rows[1].key, 2147483648);
  EXPECT_EQ(rows[1].values, (std::vector<std::optional<std::string>>{"y", "7", "-3"}));
  // The literal is split because a hex escape takes every hex digit that follows, and the A would
  // become part of it.
  EXPECT_EQ(rows[2].values, (std::vector<std::optional<std::string>>{"\xEF\xBF\xBD"
                                                                     "A",
                                                                     "0.1", "100000000000000000000"}));
  // Asking for more key columns than the statement has leaves every row out.
  auto narrow = d.prepare("SELECT id, a FROM t");
  // One key and two values need three columns, but this statement has two.
  EXPECT_TRUE(collect_row_values(narrow.get(), 2).empty());
}

TEST(RowReaders, OneRowPerCallAndFailingRows) {
  test::RowTable d;
  d.exec("CREATE TABLE s(name, edited_by, updated_at); INSERT INTO s VALUES ('a', '', 't1'), ('b', NULL, 't2');");
  auto st = d.prepare("SELECT name, edited_by, updated_at FROM s ORDER BY rowid");
  // The result has two layers: the outer one is empty on an error, the inner one when no rows
  // remain. Each call takes one row.
  auto first = next_recent_edit(st.get());
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->name, "a");
  EXPECT_EQ((*first)->updated_at, "t1");
  // The empty edited_by of the first row was accepted; NULL is an error rather than an empty
  // string.
  EXPECT_FALSE(next_recent_edit(st.get()).has_value());  // NULL edited_by is not TEXT

  // Columns are read by position, not by name: the first lands in uuid and the second in name, so
  // a query's column order matters.
  auto names = d.prepare("SELECT name, updated_at FROM s WHERE name='a'");
  auto n = next_server_name(names.get());
  ASSERT_TRUE(n.has_value() && n->has_value());
  EXPECT_EQ((*n)->uuid, "a");
  EXPECT_EQ((*n)->name, "t1");
  // Running out of rows is a success with nothing inside, which lets a caller's loop tell the end
  // from a failure.
  auto end = next_server_name(names.get());
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());

  // The cast gives a value of type TEXT whose single byte is not valid UTF-8, so a type check
  // alone would let it through.
  auto bad = d.prepare("SELECT CAST(X'ff' AS TEXT), 'x'");
  EXPECT_FALSE(next_server_name(bad.get()).has_value());
}

}  // namespace
}  // namespace tessaline::sync
