// Command history: lines typed in terminals, with repeat folding, a fixed cap and a literal
// substring search, newest first. Recording never writes the profile file; the next save of any
// other change carries the history along.
#include <chrono>

#include "inventory/record_frame.hpp"

namespace tessaline::inventory {

namespace {

constexpr std::int64_t kHistoryRowsKept = 1000;
constexpr std::uint64_t kDefaultListLimit = 200;
constexpr std::uint64_t kMaxListLimit = 1000;

std::int64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// LIKE treats "%" and "_" as wildcards; with "\" as the escape character each of the three
// matches only itself.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

CommandResult cmd_history_add(App& app, const Args& args) {
  auto server_id = args.get_opt<std::int32_t>("serverId");
  if (!server_id) return fail(server_id.error());
  auto server_name = args.get<std::string>("serverName");
  if (!server_name) return fail(server_name.error());
  auto command = args.get<std::string>("command");
  if (!command) return fail(command.error());
  const std::string trimmed(trim_unicode(*command));
  if (trimmed.empty()) return fail("[HISTORY] EMPTY_COMMAND");
  const std::int64_t ts = now_millis();
  auto state = db_state(app, args);
  if (!state) return fail(state.error());

  auto g = vault::lock_open_database(**state);
  if (!g) return fail(g.error());
  Database& db = ***g;
  // Only the newest entry of the whole table counts as a repeat; a failed read means none. Lines
  // typed within one millisecond share a ts, so the later row id breaks the tie.
  if (auto newest =
          query_one_row(db, "SELECT id, command, server_id FROM cmd_history ORDER BY ts DESC, id DESC LIMIT 1")) {
    auto id = newest->column_int64(0);
    auto cmd = newest->column_text(1);
    auto sid = column_opt_int32(*newest, 2);
    if (id && cmd && sid && *cmd == trimmed && *sid == *server_id) {
      (void)db.execute("UPDATE cmd_history SET ts = ?1 WHERE id = ?2", ts, *id);
      return ok_json(Json(*id));
    }
  }
  if (auto r = db.execute("INSERT INTO cmd_history (server_id, server_name, command, ts) VALUES (?1, ?2, ?3, ?4)",
                          *server_id, *server_name, trimmed, ts);
      !r)
    return fail("[DATABASE] CMD_HISTORY_INSERT_FAILED: " + r.error());
  const std::int64_t new_id = db.last_insert_rowid();
  // A failed trim leaves extra rows until a later insert trims again.
  (void)db.execute(
      "DELETE FROM cmd_history WHERE id IN (\n            SELECT id FROM cmd_history ORDER BY ts DESC, id DESC LIMIT "
      "-1 "
      "OFFSET ?1\n        )",
      kHistoryRowsKept);
  return ok_json(Json(new_id));
}

Result<Json> history_row(const Statement& st) {
  auto id = st.column_int64(0);
  if (!id) return std::unexpected(id.error());
  auto server_id = column_opt_int32(st, 1);
  if (!server_id) return std::unexpected(server_id.error());
  auto server_name = st.column_opt_text(2);
  if (!server_name) return std::unexpected(server_name.error());
  auto command = st.column_text(3);
  if (!command) return std::unexpected(command.error());
  auto ts = st.column_int64(4);
  if (!ts) return std::unexpected(ts.error());
  auto exit_code = column_opt_int32(st, 5);
  if (!exit_code) return std::unexpected(exit_code.error());
  return Json{{"id", *id},
              {"server_id", *server_id ? Json(**server_id) : Json(nullptr)},
              {"server_name", *server_name ? Json(**server_name) : Json(nullptr)},
              {"command", *command},
              {"ts", *ts},
              {"exit_code", *exit_code ? Json(**exit_code) : Json(nullptr)}};
}

CommandResult cmd_history_list(App& app, const Args& args) {
  auto query = args.get_opt<std::string>("query");
  if (!query) return fail(query.error());
  auto limit_arg = args.get_opt<std::uint32_t>("limit");
  if (!limit_arg) return fail(limit_arg.error());
  std::uint64_t limit = *limit_arg ? std::min<std::uint64_t>(**limit_arg, kMaxListLimit) : kDefaultListLimit;
  const std::string trimmed(trim_unicode(query->value_or("")));
  auto state = db_state(app, args);
  if (!state) return fail(state.error());

  std::vector<Json> rows;
  {
    auto g = vault::lock_open_database(**state);
    if (!g) return fail(g.error());
    Database& db = ***g;
    auto st = trimmed.empty() ? db.prepare(
                                    "SELECT id, server_id, server_name, command, ts, exit_code\n             FROM "
                                    "cmd_history\n             ORDER BY ts DESC, id DESC LIMIT ?1")
                              : db.prepare(
                                    "SELECT id, server_id, server_name, command, ts, exit_code\n             FROM "
                                    "cmd_history\n             WHERE command LIKE ?1 ESCAPE '\\'\n             ORDER "
                                    "BY ts DESC, id DESC LIMIT ?2");
    if (!st) return fail("[DATABASE] CMD_HISTORY_PREP_FAILED: " + st.error());
    Result<void> b = trimmed.empty() ? st->bind_all(static_cast<std::int64_t>(limit))
                                     : st->bind_all("%" + escape_like(trimmed) + "%", static_cast<std::int64_t>(limit));
    if (!b) return fail("[DATABASE] CMD_HISTORY_QUERY_FAILED: " + b.error());
    auto r = collect_rows(*st, "[DATABASE] CMD_HISTORY_ROW_FAILED: ", history_row);
    if (!r) return fail(r.error());
    rows = std::move(*r);
  }
  return encode_json_list_response(std::move(rows));
}

CommandResult cmd_history_clear(App& app, const Args& args) {
  return change_command(app, args, "[DATABASE] CMD_HISTORY_CLEAR_FAILED: ", "DELETE FROM cmd_history");
}

}  // namespace

void register_history_commands(CommandTable& t) {
  t.add_spawned("cmd_history_add", pool_task<cmd_history_add>);
  t.add_spawned("cmd_history_list", pool_task<cmd_history_list>);
  t.add_spawned("cmd_history_clear", pool_task<cmd_history_clear>);
}

}  // namespace tessaline::inventory
