// Adding, editing and deleting saved servers.
#include <string>

#include "inventory/record_frame.hpp"
#include "lib/command_helpers.hpp"
#include "ssh_manager/connection_params.hpp"
#include "ssh_manager/host_name.hpp"
#include "ssh_manager/ssh_manager.hpp"

namespace tessaline::inventory {

namespace {

// The sixteen placeholders follow the argument order of bind_form, so a new column must take the
// same slot here, in both updates and in bind_form. position is left out because add_server sets
// it afterwards through kPlaceInFolderSql.
constexpr std::string_view kInsertServerSql =
    "INSERT INTO servers (name, host, port, username, password, credential_id, folder_id, proxy_type, proxy_host, "
    "proxy_port, tunnels, auth_type, key_id, autostart, mirrors, color) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, ?13, ?14, ?15, ?16)";
// Slots 1 to 16 match the insert, so bind_form serves both; the id comes last as ?17 and is bound
// separately by edit_server.
constexpr std::string_view kUpdateServerSql =
    "UPDATE servers SET name=?1, host=?2, port=?3, username=?4, password=?5, credential_id=?6, folder_id=?7, "
    "proxy_type=?8, proxy_host=?9, proxy_port=?10, tunnels=?11, auth_type=?12, key_id=?13, autostart=?14, "
    "mirrors=?15, color=?16 WHERE id=?17";
// Only a NULL ?5 keeps the stored password. An empty string is a value to COALESCE and would
// replace it.
constexpr std::string_view kUpdateKeepPasswordSql =
    "UPDATE servers SET name=?1, host=?2, port=?3, username=?4, password=COALESCE(?5, password), credential_id=?6, "
    "folder_id=?7, proxy_type=?8, proxy_host=?9, proxy_port=?10, tunnels=?11, auth_type=?12, key_id=?13, "
    "autostart=?14, mirrors=?15, color=?16 WHERE id=?17";
// Puts server ?1 at the end of folder ?2. With other positions 0, 1 and 4 there it gets 5; in an
// empty folder MAX is NULL, so -1 + 1 gives 0. IS rather than = lets a NULL folder match the
// servers outside any folder, and the id test keeps the server's own old position out of the
// maximum.
constexpr std::string_view kPlaceInFolderSql =
    "UPDATE servers SET position = COALESCE((SELECT MAX(position) FROM servers WHERE id != ?1 AND folder_id IS ?2), "
    "-1) + 1 WHERE id = ?1";

// The editor's fields, read in the order the page declares them.
struct ServerForm {
  std::string name, host;
  std::int32_t port = 0;
  ssh::ServerAuthFields login;
  // Empty is bound as NULL and means the server is in no folder.
  std::optional<std::int32_t> folder_id;
  std::string proxy_type, proxy_host;
  std::int32_t proxy_port = 0;
  // tunnels and mirrors hold encoded JSON lists, ready to be bound as text.
  std::string tunnels, auth_type, mirrors;
  std::int64_t autostart = 0;
  std::optional<std::string> color;
};

// Declares var in the calling scope and returns from the calling function on failure, so it can't
// be wrapped in a block. var stays a Result: *var is the value, and for get_opt that value is
// itself an optional.
#define READ_ARG(var, expr) \
  auto var = (expr);        \
  if (!var) return std::unexpected(var.error());

// Runs before any database access, so a rejected form changes nothing. The first argument that
// fails decides the error reported.
Result<ServerForm> read_server_form(const Args& args) {
  READ_ARG(name, args.get<std::string>("name"));
  READ_ARG(host, args.get<std::string>("host"));
  READ_ARG(port, args.get<std::int32_t>("port"));
  READ_ARG(username, args.get_opt<std::string>("username"));
  READ_ARG(password, args.get_opt<std::string>("password"));
  READ_ARG(credential_id, args.get_opt<std::int32_t>("credentialId"));
  READ_ARG(folder_id, args.get_opt<std::int32_t>("folderId"));
  READ_ARG(proxy_type, args.get<std::string>("proxyType"));
  READ_ARG(proxy_host, args.get<std::string>("proxyHost"));
  READ_ARG(proxy_port, args.get<std::int32_t>("proxyPort"));
  READ_ARG(tunnels, parse_json_list_arg(args, "tunnels"));
  READ_ARG(auth_type, args.get<std::string>("authType"));
  READ_ARG(key_id, args.get_opt<std::int32_t>("keyId"));
  READ_ARG(autostart, args.get_opt<bool>("autostart"));
  READ_ARG(mirrors, args.get_opt<Json>("mirrors"));
  // The first * opens the Result, the second the optional. A missing list passes; a present value
  // of another JSON type is refused.
  if (*mirrors && !(*mirrors)->is_array())
    return std::unexpected(args.invalid("mirrors", invalid_type(**mirrors, "a sequence")));
  READ_ARG(color, args.get_opt<std::string>("color"));
  // A stored host later goes into proxy requests and known-hosts entries: refused here, at entry.
  if (auto valid = ssh::check_host_name(*host); !valid) return std::unexpected(valid.error());
  // An empty proxy host means none was given, so it skips the name check.
  if (!proxy_host->empty()) {
    if (auto valid = ssh::check_host_name(*proxy_host); !valid) return std::unexpected(valid.error());
  }

  ServerForm f;
  f.name = std::move(*name);
  f.host = std::move(*host);
  f.port = *port;
  // Needs auth_type, which is why that string is moved into the form only further down.
  f.login = ssh::normalize_server_auth(*auth_type, *username, *password, *key_id, *credential_id);
  f.folder_id = *folder_id;
  f.proxy_type = std::move(*proxy_type);
  f.proxy_host = std::move(*proxy_host);
  f.proxy_port = *proxy_port;
  // Objects keep their members sorted by name and the writer adds no white space.
  f.tunnels = encode_json(Json(std::move(*tunnels)));
  f.auth_type = std::move(*auth_type);
  // A missing flag counts as off and missing mirrors as an empty list. This holds for edits too,
  // so leaving either out of an edit resets the stored value.
  f.autostart = autostart->value_or(false) ? 1 : 0;
  f.mirrors = *mirrors ? encode_json(**mirrors) : std::string("[]");
  f.color = std::move(*color);
  return f;
}

#undef READ_ARG

// The one place that fixes the slot order for all three statements.
Result<void> bind_form(Statement& st, const ServerForm& f) {
  return st.bind_all(f.name, f.host, f.port, f.login.username, f.login.password, f.login.credential_id, f.folder_id,
                     f.proxy_type, f.proxy_host, f.proxy_port, f.tunnels, f.auth_type, f.login.key_id, f.autostart,
                     f.mirrors, f.color);
}

CommandResult add_server(App& app, const Args& args) {
  auto form = read_server_form(args);
  if (!form) return fail(form.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  auto insert = [&](Database& db) -> CommandResult {
    auto st = db.prepare(kInsertServerSql);
    // Each step runs only if the one before succeeded, so r ends up with the first error from
    // prepare, bind or run.
    Result<void> r = st ? bind_form(*st, *form) : Result<void>(std::unexpected(st.error()));
    if (r) r = st->run();
    if (!r) return fail("[DATABASE] SERVER_INSERT_FAILED: SQL_ERROR=" + r.error());
    if (db.changes() == 0) return fail("[DATABASE] SERVER_INSERT_FAILED: No rows affected");
    // Read before the follow-up calls, since another insert on this connection would replace the
    // last row id.
    const std::int64_t new_id = db.last_insert_rowid();
    // A failed placement leaves the new row at the table's default position 0.
    (void)db.execute(kPlaceInFolderSql, new_id, form->folder_id);
    // Unnoted, the tunnels only wait for the user in a shared profile: the save itself stands.
    (void)vault::note_tunnels_written_here(db, new_id);
    return ok_json(Json(new_id));
  };
  return locked_change(**state, insert);
}

// Takes args by value so that the coroutine owns them across its suspensions.
asio::awaitable<CommandResult> edit_server(App& app, Args args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) co_return fail(id.error());
  auto form = read_server_form(args);
  if (!form) co_return fail(form.error());
  auto preserve = args.get_opt<bool>("preservePassword");
  if (!preserve) co_return fail(preserve.error());
  auto state = db_state(app, args);
  if (!state) co_return fail(state.error());

  // Set by change on the pool and read after the co_await. Capturing by reference works because
  // the coroutine's frame outlives the awaited job.
  bool tunnels_changed = false;
  auto change = [&]() -> CommandResult {
    {
      // The guard lives only in this inner block, so the lock is released before save_then is
      // called with the state.
      auto g = vault::lock_open_database(**state);
      if (!g) return fail(g.error());
      Database& db = ***g;
      // A missing row, a failed read and a NULL column all count as an empty list.
      std::string stored_tunnels = "[]";
      if (auto q = query_one_row(db, "SELECT COALESCE(tunnels,'[]') FROM servers WHERE id=?1", *id)) {
        if (auto t = q->column_text(0)) stored_tunnels = std::move(*t);
      }
      // Must be read before the update overwrites folder_id. No value stands for no folder.
      std::optional<std::int64_t> stored_folder;
      if (auto q = query_one_row(db, "SELECT folder_id FROM servers WHERE id=?1", *id)) {
        if (auto f = q->column_opt_int64(0)) stored_folder = *f;
      }
      // Keeping the password applies only to custom_pass. With another auth type the plain update
      // writes whatever the normalized login holds, even if preservePassword was sent.
      const bool keep_password = preserve->value_or(false) && form->auth_type == "custom_pass";
      auto st = db.prepare(keep_password ? kUpdateKeepPasswordSql : kUpdateServerSql);
      Result<void> r = st ? bind_form(*st, *form) : Result<void>(std::unexpected(st.error()));
      if (r) r = st->bind(17, *id);
      if (r) r = st->run();
      if (!r) return fail("[DATABASE] SERVER_UPDATE_FAILED: SQL_ERROR=" + r.error());
      std::optional<std::int64_t> new_folder;
      if (form->folder_id) new_folder = *form->folder_id;
      // Saving within the same folder keeps the server's place. Moving from folder 3 to none, for
      // example, puts it last among the servers without a folder.
      if (stored_folder != new_folder) (void)db.execute(kPlaceInFolderSql, *id, form->folder_id);
      // The editor showed the tunnels it saved: whoever wrote them before, they are this user's now.
      (void)vault::note_tunnels_written_here(db, *id);
      // Compares text, so the same list stored in a different JSON spelling also counts as
      // changed.
      tunnels_changed = stored_tunnels != form->tunnels;
    }
    return save_then(**state, ok_null());
  };
  CommandResult changed = co_await run_on_pool(app, change);
  // If the update or the save failed, the working list is left alone.
  if (!changed) co_return changed;
  if (tunnels_changed) {
    // A running session of this server restarts its tunnels from its own copy; drop the old one.
    co_await ssh::drop_working_list(app, "session-" + std::to_string(*id));
  }
  co_return ok_null();
}

asio::awaitable<CommandResult> delete_server(App& app, Args args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) co_return fail(id.error());
  auto state = db_state(app, args);
  if (!state) co_return fail(state.error());
  // Stopped before the row goes, so monitoring doesn't outlive its server. If the delete then
  // fails, the monitor stays stopped.
  co_await stop_server_monitor(app, *id);
  auto remove = [&] {
    return change_command(**state, "[DATABASE] SERVER_DELETE_FAILED: ", "DELETE FROM servers WHERE id=?1", *id);
  };
  co_return co_await run_on_pool(app, remove);
}

}  // namespace

void register_server_write_commands(CommandTable& t) {
  // add_server is a plain function and needs pool_task to run on the pool; the other two are
  // coroutines that move their database work there themselves.
  t.add_spawned("add_server", pool_task<add_server>);
  t.add_spawned("edit_server", edit_server);
  t.add_spawned("delete_server", delete_server);
}

}  // namespace tessaline::inventory
