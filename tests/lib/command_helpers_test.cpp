#include "lib/command_helpers.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

#include "lib/map_snapshots.hpp"
#include "lib/row_readers.hpp"

namespace tessaline {
namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

TEST(ListArgs, TypesRangesAndAbsence) {
  auto call = [](std::string_view json) { return Args("cmd", Json::parse(json)); };
  EXPECT_EQ(parse_byte_list_arg(call(R"({"data":[0,255,10]})"), "data").value(),
            (std::vector<std::uint8_t>{0, 255, 10}));
  EXPECT_EQ(parse_byte_list_arg(call(R"({"data":[1,256]})"), "data").error(),
            invalid_args("data", "cmd", "invalid value: integer `256`, expected u8"));
  EXPECT_EQ(parse_byte_list_arg(call(R"({"data":[-1]})"), "data").error(),
            invalid_args("data", "cmd", "invalid value: integer `-1`, expected u8"));
  EXPECT_EQ(parse_byte_list_arg(call(R"({"data":[1.5]})"), "data").error(),
            invalid_args("data", "cmd", "invalid type: floating point `1.5`, expected u8"));
  EXPECT_EQ(parse_id_list_arg(call(R"({"ids":[2147483647,-2147483648]})"), "ids").value().size(), 2u);
  EXPECT_EQ(parse_id_list_arg(call(R"({"ids":[2147483648]})"), "ids").error(),
            invalid_args("ids", "cmd", "invalid value: integer `2147483648`, expected i32"));
  EXPECT_TRUE(parse_string_list_arg(call(R"({"metrics":[]})"), "metrics").value().empty());
  EXPECT_EQ(parse_string_list_arg(call(R"({"metrics":null})"), "metrics").error(),
            invalid_args("metrics", "cmd", "invalid type: null, expected a sequence"));
  EXPECT_EQ(parse_json_list_arg(call(R"({})"), "tunnels").error(),
            invalid_args("tunnels", "cmd", "command cmd missing required key tunnels"));
  EXPECT_EQ(encode_json(Json(parse_json_list_arg(call(R"({"tunnels":[{"b":1,"a":2},3]})"), "tunnels").value())),
            R"([{"a":2,"b":1},3])");
  EXPECT_EQ(parse_monitor_settings_arg(call(R"({"newSettings":[1]})")).error(),
            invalid_args("newSettings", "cmd", "invalid length 1, expected struct MonitorSettings with 7 elements"));
}

TEST(KbiPrompts, EchoBeforePrompt) {
  struct Prompt {
    std::string prompt;
    bool echo;
  };
  EXPECT_EQ(encode_json(kbi_prompts_to_json(std::vector<Prompt>{})), "[]");
  EXPECT_EQ(encode_json(kbi_prompts_to_json(std::vector<Prompt>{{"Password: ", false}, {"", true}})),
            R"([{"echo":false,"prompt":"Password: "},{"echo":true,"prompt":""}])");
}

TEST(PathSegments, SkipsEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(collect_path_segments(""), V{});
  EXPECT_EQ(collect_path_segments("///"), V{});
  EXPECT_EQ(collect_path_segments("a//b/c/"), (V{"a", "b", "c"}));
  EXPECT_EQ(collect_path_segments("home/user"), (V{"home", "user"}));
}

TEST(VersionParts, Table) {
  using V = std::vector<std::uint64_t>;
  const std::pair<std::string, V> cases[] = {
      {"42", {42}},        {"", {0}},
      {"1..3", {1, 0, 3}}, {"1.2.3", {1, 2, 3}},
      {"+1.2", {1, 2}},    {"1.2a.-3", {1, 0, 0}},
      {"+", {0}},          {"-", {0}},
      {" 1", {0}},         {"18446744073709551615.18446744073709551616", {18446744073709551615ull, 0}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_version_parts(text), want) << text;
}

TEST(UpsertSetClause, PositionRule) {
  using V = std::vector<std::string>;
  EXPECT_EQ(upsert_set_clause({"uuid"}, "servers", true), V{});
  EXPECT_EQ(upsert_set_clause({"uuid", "updated_at", "deleted", "position", "name"}, "servers", true),
            (V{"updated_at=excluded.updated_at", "deleted=excluded.deleted", "position=servers.position",
               "name=excluded.name"}));
  EXPECT_EQ(upsert_set_clause({"uuid", "position"}, "folders", false), V{"position=excluded.position"});
  EXPECT_EQ(db_not_open_error().error(), "[STATE] DB_NOT_OPEN");
  EXPECT_EQ(make_share_error("[SHARE] BAD_SALT").error(), "[SHARE] BAD_SALT");
}

// ---- statements on a real in-memory database ------------------------------------------

struct Db {
  Db() {
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    exec(
        "CREATE TABLE t(id, a, b, c);"
        "INSERT INTO t VALUES (1, 'x', NULL, 2.5), (2147483648, 'y', 7, -3.0), (NULL, 'z', 1, 1), ('4', 'w', 1, 1),"
        "(-2147483648, X'ff41', 0.1, 1e20), (3, 'v', 1, 1);");
  }
  ~Db() { sqlite3_close(db); }
  void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    return {st, sqlite3_finalize};
  }
  sqlite3* db = nullptr;
};

TEST(RowReaders, IdCollectorsSkipRowsOutOfRange) {
  Db d;
  auto st = d.prepare("SELECT id FROM t ORDER BY rowid");
  EXPECT_EQ(collect_folder_server_ids(st.get()), (std::vector<std::int32_t>{1, -2147483648, 3}));
  auto none = d.prepare("SELECT id FROM t WHERE 0");
  EXPECT_TRUE(collect_monitored_node_ids(none.get()).empty());
}

TEST(RowReaders, BackfillRowsAsTexts) {
  Db d;
  auto st = d.prepare("SELECT id, a, b, c FROM t ORDER BY rowid");
  auto rows = collect_row_values(st.get(), 3);
  // The NULL key and the text key '4' are left out.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].key, 1);
  EXPECT_EQ(rows[0].values, (std::vector<std::optional<std::string>>{"x", std::nullopt, "2.5"}));
  EXPECT_EQ(rows[1].key, 2147483648);
  EXPECT_EQ(rows[1].values, (std::vector<std::optional<std::string>>{"y", "7", "-3"}));
  EXPECT_EQ(rows[2].values, (std::vector<std::optional<std::string>>{"\xEF\xBF\xBD"
                                                                     "A",
                                                                     "0.1", "100000000000000000000"}));
  // Asking for more key columns than the statement has leaves every row out.
  auto narrow = d.prepare("SELECT id, a FROM t");
  EXPECT_TRUE(collect_row_values(narrow.get(), 2).empty());
}

TEST(RowReaders, OneRowPerCallAndFailingRows) {
  Db d;
  d.exec("CREATE TABLE s(name, edited_by, updated_at); INSERT INTO s VALUES ('a', '', 't1'), ('b', NULL, 't2');");
  auto st = d.prepare("SELECT name, edited_by, updated_at FROM s ORDER BY rowid");
  auto first = next_recent_edit(st.get());
  ASSERT_TRUE(first.has_value() && first->has_value());
  EXPECT_EQ((*first)->name, "a");
  EXPECT_EQ((*first)->updated_at, "t1");
  EXPECT_FALSE(next_recent_edit(st.get()).has_value());  // NULL edited_by is not TEXT

  auto names = d.prepare("SELECT name, updated_at FROM s WHERE name='a'");
  auto n = next_server_name(names.get());
  ASSERT_TRUE(n.has_value() && n->has_value());
  EXPECT_EQ((*n)->uuid, "a");
  EXPECT_EQ((*n)->name, "t1");
  auto end = next_server_name(names.get());
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->has_value());

  auto bad = d.prepare("SELECT CAST(X'ff' AS TEXT), 'x'");
  EXPECT_FALSE(next_server_name(bad.get()).has_value());
}

// ---- map snapshots ------------------------------------------------------------------------

struct FakeStatus {
  std::string session_id;
};
struct FakeTunnel {
  TunnelSpec spec;
  std::shared_ptr<FakeStatus> status;
};

TEST(MapSnapshots, CopiesOutliveTheMap) {
  std::map<std::string, std::shared_ptr<FakeTunnel>> tunnels;
  EXPECT_TRUE(collect_tunnel_handles(tunnels).empty());
  tunnels["tun-1"] = std::make_shared<FakeTunnel>(FakeTunnel{{"local", "1", "2"}, std::make_shared<FakeStatus>("s1")});
  tunnels["tun-2"] = std::make_shared<FakeTunnel>(FakeTunnel{{"dynamic", "3", ""}, std::make_shared<FakeStatus>("s2")});
  auto handles = collect_tunnel_handles(tunnels);
  auto specs = collect_tunnel_specs(tunnels);
  auto keys = collect_map_keys(tunnels);
  tunnels.clear();
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[1].first, "tun-2");
  EXPECT_EQ(handles[1].second->session_id, "s2");
  EXPECT_EQ(specs[0].kind, "local");
  EXPECT_EQ(specs[0].status->session_id, "s1");
  EXPECT_EQ(keys, (std::vector<std::string>{"tun-1", "tun-2"}));
}

TEST(MapSnapshots, DrainsLeaveTheMapEmptyAndAnswersArrive) {
  asio::io_context io;
  std::map<std::string, std::shared_ptr<OneShotSender<bool>>> prompts;
  EXPECT_TRUE(drain_host_key_waiters(prompts).empty());
  auto [tx, rx] = make_oneshot<bool>(io.get_executor());
  prompts["nonce"] = std::make_shared<OneShotSender<bool>>(std::move(tx));
  auto drained = drain_host_key_waiters(prompts);
  EXPECT_TRUE(prompts.empty());
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_TRUE(drained[0]->send(false));
  std::optional<bool> got;
  asio::co_spawn(
      io,
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        auto v = co_await rx.receive();
        if (v) got = *v;
      },
      asio::detached);
  io.run();
  EXPECT_EQ(got, false);

  std::map<std::string, std::shared_ptr<OneShotSender<ssh::KbiAnswer>>> kbi;
  EXPECT_TRUE(drain_kbi_waiters(kbi).empty());
  std::map<std::int32_t, std::shared_ptr<monitor::MonitorEntry>> entries{{1, nullptr}, {2, nullptr}};
  EXPECT_EQ(collect_monitor_entries(entries).size(), 2u);
}

}  // namespace
}  // namespace tessaline
