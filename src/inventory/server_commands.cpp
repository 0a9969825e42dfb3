// The server list and the small server edits: side fields, password reveal, order and copies.
#include <string>

#include "inventory/record_frame.hpp"
#include "lib/command_helpers.hpp"
#include "lib/json_writer.hpp"
#include "ssh_manager/host_name.hpp"

namespace tessaline::inventory {

namespace {

// The list's columns, in the table's order; the list is ordered by position, then id.
constexpr std::string_view kServerListSelect =
    "SELECT id, name, host, port, username, password, credential_id, folder_id, proxy_type, proxy_host, proxy_port, "
    "tunnels, auth_type, key_id, autostart, mirrors, color, notes, run_on_connect, jump_host_id, updated_at, "
    "edited_by, position, uuid FROM servers";
constexpr std::string_view kServerListOrder = " ORDER BY position, id";
constexpr std::int32_t kDefaultProxyPort = 1080;
constexpr std::string_view kEmptyJsonList = "[]";

void write_value(std::string& out, std::string_view v) { append_json_string(out, v); }
void write_value(std::string& out, std::int64_t v) { append_json_int(out, v); }
void write_value(std::string& out, std::int32_t v) { append_json_int(out, v); }
void write_value(std::string& out, bool v) { append_json_bool(out, v); }

// One member: its key written once here as text, with the separator before it and the colon.
template <class T>
void member(std::string& out, std::string_view key_text, const T& value) {
  out += key_text;
  write_value(out, value);
}
template <class T>
void member(std::string& out, std::string_view key_text, const std::optional<T>& value) {
  out += key_text;
  if (value)
    write_value(out, *value);
  else
    out += "null";
}

}  // namespace

// One row of the server list query as the page's server object, written at the end of `out` with
// its members in byte order of their keys (the order the page has always received them in). The
// password is read only to say whether there is one; it never enters the object. Every column is
// read before anything is written, so a row that cannot be read leaves `out` as it was.
Result<void> server_row_to_json(const Statement& st, std::string& out) {
  auto password = column_opt_text_view(st, 5);
  if (!password) return std::unexpected(password.error());
  const bool has_password = has_text(*password);
#define TRY_READ(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(std::move(var.error()));
  TRY_READ(id, column_int32(st, 0));
  TRY_READ(name, column_text_view(st, 1));
  TRY_READ(host, column_text_view(st, 2));
  TRY_READ(port, column_int32(st, 3));
  TRY_READ(username, column_opt_text_view(st, 4));
  TRY_READ(credential_id, column_opt_int32(st, 6));
  TRY_READ(folder_id, column_opt_int32(st, 7));
  TRY_READ(proxy_type, column_opt_text_view(st, 8));
  TRY_READ(proxy_host, column_opt_text_view(st, 9));
  TRY_READ(proxy_port, column_opt_int32(st, 10));
  TRY_READ(tunnels, column_opt_text_view(st, 11));
  TRY_READ(auth_type, column_opt_text_view(st, 12));
  TRY_READ(key_id, column_opt_int32(st, 13));
  auto autostart = column_int32(st, 14);
  TRY_READ(mirrors, column_opt_text_view(st, 15));
  TRY_READ(color, column_opt_text_view(st, 16));
  TRY_READ(notes, column_opt_text_view(st, 17));
  TRY_READ(run_on_connect, column_opt_text_view(st, 18));
  TRY_READ(jump_host_id, column_opt_int32(st, 19));
  TRY_READ(updated_at, column_opt_text_view(st, 20));
  TRY_READ(edited_by, column_opt_text_view(st, 21));
  auto position = st.column_int64(22);
#undef TRY_READ
  member(out, R"({"auth_type":)", auth_type->value_or("vault"));
  member(out, R"(,"autostart":)", autostart.has_value() && *autostart != 0);
  member(out, R"(,"color":)", *color);
  member(out, R"(,"credential_id":)", *credential_id);
  member(out, R"(,"edited_by":)", *edited_by);
  member(out, R"(,"folder_id":)", *folder_id);
  member(out, R"(,"has_password":)", has_password);
  member(out, R"(,"host":)", *host);
  member(out, R"(,"id":)", std::int64_t{*id});
  member(out, R"(,"jump_host_id":)", *jump_host_id);
  member(out, R"(,"key_id":)", *key_id);
  member(out, R"(,"mirrors":)", mirrors->value_or(kEmptyJsonList));
  member(out, R"(,"name":)", *name);
  member(out, R"(,"notes":)", notes->value_or(""));
  member(out, R"(,"port":)", std::int64_t{*port});
  member(out, R"(,"position":)", position ? *position : std::int64_t{0});
  member(out, R"(,"proxy_host":)", proxy_host->value_or(""));
  member(out, R"(,"proxy_port":)", std::int64_t{proxy_port->value_or(kDefaultProxyPort)});
  member(out, R"(,"proxy_type":)", proxy_type->value_or("none"));
  member(out, R"(,"run_on_connect":)", run_on_connect->value_or(""));
  member(out, R"(,"tunnels":)", tunnels->value_or(kEmptyJsonList));
  member(out, R"(,"updated_at":)", *updated_at);
  member(out, R"(,"username":)", username->value_or(""));
  out += '}';
  return {};
}

namespace {

// A row's place in the list: position, then id, when both are stored as integers.
std::optional<std::pair<std::int64_t, std::int64_t>> server_order_key(const Statement& st) {
  if (st.column_type(22) != SQLITE_INTEGER || st.column_type(0) != SQLITE_INTEGER) return std::nullopt;
  return std::pair{*st.column_int64(22), *st.column_int64(0)};
}

CommandResult get_servers(App& app, const Args& args) {
  static const std::string ordered = std::string(kServerListSelect) + std::string(kServerListOrder);
  return written_list_command(app, args, ordered, kServerListSelect, server_row_to_json, server_order_key,
                              "[DATABASE] PREPARE_FAILED: ");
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
    // The copy's tunnels came from where the original's did: written here only if those were.
    (void)vault::copy_tunnels_written_here(db, *id, new_id);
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
