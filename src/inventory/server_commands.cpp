// The server list and the small server edits: side fields, password reveal, order and copies.
#include <string>

#include "inventory/record_frame.hpp"
#include "lib/command_helpers.hpp"
#include "lib/json_writer.hpp"
#include "ssh_manager/ssh_manager.hpp"

namespace tessaline::inventory {

namespace {

constexpr std::string_view kServerListSql =
    "SELECT id, name, host, port, username, password, credential_id, folder_id, proxy_type, proxy_host, proxy_port, "
    "tunnels, auth_type, key_id, autostart, mirrors, color, notes, run_on_connect, jump_host_id, updated_at, "
    "edited_by, position, uuid FROM servers ORDER BY position, id";
constexpr std::int32_t kDefaultProxyPort = 1080;
constexpr const char* kEmptyJsonList = "[]";

std::optional<std::int64_t> opt_int(const std::optional<std::int32_t>& v) {
  return v ? std::optional<std::int64_t>(*v) : std::nullopt;
}

}  // namespace

// One row of the server list query as the page's server object, written at the end of `out` with
// its members in byte order of their keys (the order the page has always received them in). The
// password is read only to say whether there is one; it never enters the object. Every column is
// read before anything is written, so a row that cannot be read leaves `out` as it was.
Result<void> server_row_to_json(const Statement& st, std::string& out) {
  auto password = st.column_opt_text(5);
  if (!password) return std::unexpected(password.error());
  const bool has_password = has_text(*password);
#define TRY_READ(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(std::move(var.error()));
  TRY_READ(id, column_int32(st, 0));
  TRY_READ(name, st.column_text(1));
  TRY_READ(host, st.column_text(2));
  TRY_READ(port, column_int32(st, 3));
  TRY_READ(username, st.column_opt_text(4));
  TRY_READ(credential_id, column_opt_int32(st, 6));
  TRY_READ(folder_id, column_opt_int32(st, 7));
  TRY_READ(proxy_type, st.column_opt_text(8));
  TRY_READ(proxy_host, st.column_opt_text(9));
  TRY_READ(proxy_port, column_opt_int32(st, 10));
  TRY_READ(tunnels, st.column_opt_text(11));
  TRY_READ(auth_type, st.column_opt_text(12));
  TRY_READ(key_id, column_opt_int32(st, 13));
  auto autostart = column_int32(st, 14);
  TRY_READ(mirrors, st.column_opt_text(15));
  TRY_READ(color, st.column_opt_text(16));
  TRY_READ(notes, st.column_opt_text(17));
  TRY_READ(run_on_connect, st.column_opt_text(18));
  TRY_READ(jump_host_id, column_opt_int32(st, 19));
  TRY_READ(updated_at, st.column_opt_text(20));
  TRY_READ(edited_by, st.column_opt_text(21));
  auto position = st.column_int64(22);
#undef TRY_READ
  JsonObjectWriter o(out);
  o.str("auth_type", auth_type->value_or("vault"))
      .boolean("autostart", autostart.has_value() && *autostart != 0)
      .opt_str("color", *color)
      .opt_integer("credential_id", opt_int(*credential_id))
      .opt_str("edited_by", *edited_by)
      .opt_integer("folder_id", opt_int(*folder_id))
      .boolean("has_password", has_password)
      .str("host", *host)
      .integer("id", *id)
      .opt_integer("jump_host_id", opt_int(*jump_host_id))
      .opt_integer("key_id", opt_int(*key_id))
      .str("mirrors", mirrors->value_or(kEmptyJsonList))
      .str("name", *name)
      .str("notes", notes->value_or(""))
      .integer("port", *port)
      .integer("position", position ? *position : 0)
      .str("proxy_host", proxy_host->value_or(""))
      .integer("proxy_port", proxy_port->value_or(kDefaultProxyPort))
      .str("proxy_type", proxy_type->value_or("none"))
      .str("run_on_connect", run_on_connect->value_or(""))
      .str("tunnels", tunnels->value_or(kEmptyJsonList))
      .opt_str("updated_at", *updated_at)
      .str("username", username->value_or(""));
  o.end();
  return {};
}

namespace {

CommandResult get_servers(App& app, const Args& args) {
  return written_list_command(app, args, kServerListSql, server_row_to_json, "[DATABASE] PREPARE_FAILED: ");
}

CommandResult set_server_color(App& app, const Args& args) {
  return set_field_command<std::optional<std::string>>(
      app, args, "color", "[DATABASE] SERVER_COLOR_FAILED: ", "UPDATE servers SET color=?1 WHERE id=?2");
}

CommandResult set_server_notes(App& app, const Args& args) {
  return set_field_command<std::string>(app, args, "notes",
                                        "[DATABASE] SERVER_NOTES_FAILED: ", "UPDATE servers SET notes=?1 WHERE id=?2");
}

CommandResult set_server_run_on_connect(App& app, const Args& args) {
  return set_field_command<std::string>(app, args, "value", "[DATABASE] SERVER_RUN_ON_CONNECT_FAILED: ",
                                        "UPDATE servers SET run_on_connect=?1 WHERE id=?2");
}

CommandResult set_server_jump_host(App& app, const Args& args) {
  constexpr std::string_view kPrefix = "[DATABASE] SERVER_JUMP_HOST_FAILED: ";
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto jump = read_arg<std::optional<std::int32_t>>(args, "value");
  if (!jump) return fail(jump.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  auto set = [&](Database& db) -> CommandResult {
    // A server stored before hosts were checked at entry does not become a jump host with a bad
    // host, as the copy refuses to copy one.
    if (*jump) {
      if (auto q = query_one_row(db, "SELECT host FROM servers WHERE id = ?1", **jump)) {
        if (auto host = q->column_text(0)) {
          if (auto valid = ssh::check_host_name(*host); !valid) return fail(valid.error());
        }
      }
    }
    if (auto r = run_statement(db, kPrefix, "UPDATE servers SET jump_host_id=?1 WHERE id=?2", *jump, *id); !r) {
      return fail(r.error());
    }
    return ok_null();
  };
  return locked_change(**state, set);
}

CommandResult reveal_server_password(App& app, const Args& args) {
  return reveal_password_command(app, args, "SELECT password FROM servers WHERE id = ?1");
}

CommandResult reorder_servers(App& app, const Args& args) {
  auto ids = parse_id_list_arg(args, "ids");
  if (!ids) return fail(ids.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  auto reorder = [&](Database& db) -> CommandResult {
    auto st = db.prepare("UPDATE servers SET position=?1 WHERE id=?2 AND (position IS NULL OR position<>?1)");
    if (!st) return fail("[DATABASE] SERVER_REORDER_FAILED: " + st.error());
    for (std::size_t i = 0; i < ids->size(); ++i) {
      st->reset();
      auto r = st->bind_all(static_cast<std::int64_t>(i), (*ids)[i]);
      if (r) r = st->run();
      if (!r) return fail("[DATABASE] SERVER_REORDER_FAILED: " + r.error());
    }
    return ok_null();
  };
  return locked_change(**state, reorder);
}

CommandResult clone_server(App& app, const Args& args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  auto copy = [&](Database& db) -> CommandResult {
    // A row stored before hosts were checked at entry is not copied with a bad host.
    if (auto q = query_one_row(db, "SELECT host, COALESCE(proxy_host, '') FROM servers WHERE id = ?1", *id)) {
      for (int col : {0, 1}) {
        auto host = q->column_text(col);
        if (!host || (col == 1 && host->empty())) continue;
        if (auto valid = ssh::check_host_name(*host); !valid) return fail(valid.error());
      }
    }
    auto r = db.execute(
        "INSERT INTO servers (name, host, port, username, password, credential_id, folder_id, proxy_type, proxy_host, "
        "proxy_port, tunnels, auth_type, key_id, autostart, mirrors, color, notes, run_on_connect, jump_host_id) "
        "SELECT name || ' (copy)', host, port, username, password, credential_id, folder_id, proxy_type, proxy_host, "
        "proxy_port, tunnels, auth_type, key_id, 0, mirrors, color, notes, run_on_connect, jump_host_id "
        "FROM servers WHERE id = ?1",
        *id);
    if (!r) return fail("[DATABASE] SERVER_CLONE_FAILED: " + r.error());
    if (db.changes() == 0) return fail("[DATABASE] SERVER_CLONE_FAILED: no row with id " + std::to_string(*id));
    const std::int64_t new_id = db.last_insert_rowid();
    // A failed placement leaves the copy at position 0; the copy itself stands.
    (void)db.execute(
        "UPDATE servers SET position = COALESCE((SELECT MAX(position) FROM servers s2 WHERE s2.id != servers.id AND "
        "s2.folder_id IS servers.folder_id), -1) + 1 WHERE id = ?1",
        new_id);
    return ok_json(Json(new_id));
  };
  return locked_change(**state, copy);
}

}  // namespace

void register_server_commands(CommandTable& t) {
  t.add_spawned("get_servers", pool_task<get_servers>);
  t.add_spawned("set_server_color", pool_task<set_server_color>);
  t.add_spawned("set_server_notes", pool_task<set_server_notes>);
  t.add_spawned("set_server_run_on_connect", pool_task<set_server_run_on_connect>);
  t.add_spawned("set_server_jump_host", pool_task<set_server_jump_host>);
  t.add_spawned("reveal_server_password", pool_task<reveal_server_password>);
  t.add_spawned("reorder_servers", pool_task<reorder_servers>);
  t.add_spawned("clone_server", pool_task<clone_server>);
}

}  // namespace tessaline::inventory
