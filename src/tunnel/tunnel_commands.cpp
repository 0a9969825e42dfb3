// The tunnel commands of the page and the parts the session code calls.
#include "lib/json_value.hpp"
#include "ssh_manager/disconnect.hpp"
#include "ssh_manager/ssh_record_readers.hpp"
#include "tunnel/tunnel.hpp"
#include "tunnel/tunnel_registry.hpp"
#include "tunnel/tunnel_response_encoders.hpp"
#include "vault/vault.hpp"

namespace tessaline::tunnel {

namespace {

constexpr std::string_view kDbNotInitialized = "[STATE] DATABASE_NOT_INITIALIZED";

// Runs the tunnel on the session's forwarding connection: the carrier pair holds that connection
// and the table its remote forwards are entered in. The answer is the new id as a JSON string.
asio::awaitable<CommandResult> start_tunnel(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto spec = ssh::parse_tunnel_spec_arg(args);
  if (!spec) co_return fail(spec.error());
  auto state = app.state<ssh::SshState>();
  auto carrier = co_await ssh::forwarding_connection(*state, *session_id);
  if (!carrier) co_return fail(carrier.error());
  auto id = co_await launch_tunnel(app, *session_id, *spec, carrier->first, registry_of(app), carrier->second);
  if (!id) co_return fail(id.error());
  // Listing follows a successful launch, so a tunnel whose address did not parse or whose port
  // could not be bound is not added. A remote tunnel is added before the server has answered its
  // forward request, because launch_tunnel does not wait for that answer.
  co_await add_to_working_list(app, *session_id, *spec);
  co_return Json(*id).dump();
}

asio::awaitable<CommandResult> stop_tunnel(App& app, Args args) {
  auto tunnel_id = args.get<std::string>("tunnelId");
  if (!tunnel_id) co_return fail(tunnel_id.error());
  // Copies of the session id and the spec leave the block, so both locks are released before the
  // working list and the stop are awaited. The runner needs the registry lock to end, so holding
  // it across the stop would block both.
  std::optional<std::pair<std::string, TunnelSpec>> found;
  {
    auto m = co_await registry_of(app)->lock();
    if (auto it = m->find(*tunnel_id); it != m->end()) {
      auto r = co_await it->second->status->lock();
      found.emplace(r->session_id, it->second->spec);
    }
  }
  // The tunnel leaves the session's working list before the runner stops: the watchdog's retry
  // starts every listed tunnel that is not running, so a tunnel still listed once its runner has
  // ended would be started again on the freed port, and that tunnel would hold the connection.
  if (found) co_await take_off_working_list(app, found->first, found->second);
  // An unknown id left `found` empty, so no working list was touched, and the error for it comes
  // from this call.
  auto stopped = co_await stop_tunnel_entry(registry_of(app), *tunnel_id);
  if (!stopped) co_return fail(stopped.error());
  co_return ok_null();
}

asio::awaitable<CommandResult> list_tunnels(App& app, Args args) {
  auto session_id = args.get_opt<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  std::vector<TunnelInfo> out;
  {
    auto m = co_await registry_of(app)->lock();
    for (const auto& [id, entry] : *m) {
      auto r = co_await entry->status->lock();
      // Without a sessionId every running tunnel is listed; with one, the match is exact.
      if (!*session_id || r->session_id == **session_id) out.push_back(*r);
    }
  }
  co_return encode_tunnel_list_response(std::move(out));
}

// The server's stored list, or none when the server has none readable (no row, NULL, not a list).
std::expected<std::optional<std::vector<TunnelSpec>>, std::string> read_saved_tunnels(vault::DbState& db,
                                                                                      std::int32_t server_id) {
  // A missing row or a NULL column leaves this text, so the parser is given an empty array. The
  // restart command starts nothing for an empty list, just as for no list.
  std::string text = "[]";
  {
    auto g = vault::lock_open_database(db);
    if (!g) return std::unexpected(g.error());
    auto st = (**g)->prepare("SELECT tunnels FROM servers WHERE id=?1");
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(1, static_cast<std::int64_t>(server_id)); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row && !st->column_is_null(0)) {
      if (auto t = st->column_text(0)) text = std::move(*t);
    }
  }
  auto specs = ssh::parse_tunnel_specs(text);
  // Text that does not parse counts as no list, not as a failure, so the restart command then has
  // nothing to start and still succeeds.
  if (!specs) return std::optional<std::vector<TunnelSpec>>{};
  return std::optional<std::vector<TunnelSpec>>(std::move(*specs));
}

// `written_here`: the list is the user's own, to be started on connect from now on. Otherwise the
// text is saved while the server's tunnels stay counted as from elsewhere.
std::expected<void, std::string> write_saved_tunnels(vault::DbState& db, std::int32_t server_id,
                                                     const std::string& text, bool written_here) {
  {
    auto g = vault::lock_open_database(db);
    if (!g) return std::unexpected(g.error());
    auto r = (**g)->execute("UPDATE servers SET tunnels=?1 WHERE id=?2", text, static_cast<std::int64_t>(server_id));
    if (!r) return std::unexpected("[DATABASE] TUNNELS_SAVE_FAILED: SQL_ERROR=" + r.error());
    // Unnoted, the tunnels only wait for the user in a shared profile: the save itself stands.
    if (written_here) (void)vault::note_tunnels_written_here(***g, server_id);
  }
  // The guard ended with the block above, so the vault is saved without it. An error from here
  // means the row was already updated in the open database.
  auto saved = vault::save_vault_locked(db);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

// Starts the session's listed tunnels again. An existing working list wins over the saved one even
// when it is empty, and then nothing is started. The saved list is consulted if there is no
// working list and serverId is at least 1.
asio::awaitable<CommandResult> restart_session_tunnels(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto server_id = args.get<std::int32_t>("serverId");
  if (!server_id) co_return fail(server_id.error());
  std::optional<WorkingList> list = co_await working_list_of(app, *session_id);
  if (!list && *server_id >= 1) {
    auto db = app.state<vault::DbState>();
    if (!db) co_return fail(std::string(kDbNotInitialized));
    const std::int32_t sid = *server_id;
    auto read = [db, sid] { return read_saved_tunnels(*db, sid); };
    // The read locks the database and runs SQL, so it goes to the blocking pool and does not hold
    // up the thread that runs the coroutines.
    auto saved = co_await run_blocking(app.runtime().blocking_pool(), std::move(read));
    if (!saved) co_return fail(saved.error());
    if (*saved && !(*saved)->empty()) {
      // The saved list is handed over before the next line moves it out; in the other order the
      // session would be given an emptied list.
      co_await set_working_list(app, *session_id, **saved);
      list = std::move(**saved);
    }
  }
  if (!list || list->empty()) co_return ok_null();
  auto state = app.state<ssh::SshState>();
  // Read before the connection is asked for, so a change of the session between the two waits
  // leaves this start with the earlier number.
  const std::uint64_t generation = co_await ssh::current_generation(*state, *session_id);
  auto carrier = co_await ssh::forwarding_connection(*state, *session_id);
  if (!carrier) co_return fail(carrier.error());
  ListStart start{*session_id, *session_id, generation, carrier->first, carrier->second, std::move(*list), kStartAgain};
  co_await start_working_list(app, std::move(start));
  co_return ok_null();
}

// Stores the session's working list as the server's saved list. An id of 0 or below has no row to
// write to, so the command succeeds without saving.
asio::awaitable<CommandResult> persist_session_tunnels(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto server_id = args.get<std::int32_t>("serverId");
  if (!server_id) co_return fail(server_id.error());
  if (*server_id <= 0) co_return ok_null();
  std::optional<WorkingList> listed = co_await working_list_of(app, *session_id);
  // A session without a working list is saved as an empty array, which replaces what the server
  // had stored.
  const WorkingList list = listed ? std::move(*listed) : WorkingList{};
  std::string text;
  text += "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) text += ",";
    ssh::write_record(text, list[i]);
  }
  text += "]";
  auto db = app.state<vault::DbState>();
  if (!db) co_return fail(std::string(kDbNotInitialized));
  const std::int32_t sid = *server_id;
  // A list that still contains a held tunnel is not marked as the user's own; the text is saved
  // all the same.
  const bool written_here = !co_await lists_a_held_tunnel(app, *session_id);
  auto write = [db, sid, text, written_here] { return write_saved_tunnels(*db, sid, text, written_here); };
  auto written = co_await run_blocking(app.runtime().blocking_pool(), std::move(write));
  if (!written) co_return fail(written.error());
  co_return ok_null();
}

}  // namespace

// The state must already be registered when this is called, since the result is used without a
// check. The two functions below look the state up first and do nothing when it is absent.
TunnelRegistry registry_of(App& app) { return app.state<RunningTunnels>()->registry; }

asio::awaitable<void> stop_tunnels_of_session(App& app, std::string session_id) {
  auto running = app.states().find<RunningTunnels>();
  if (!running) co_return;
  co_await stop_session_tunnels(running->registry, std::move(session_id));
}

// Empties the registry and drops what it held, without waiting for the runners to end as
// stop_tunnels_of_session does.
asio::awaitable<void> forget_all_tunnels(App& app) {
  if (auto running = app.states().find<RunningTunnels>()) (void)co_await ssh::map_take_all(running->registry);
}

void add_session_parts(ssh::SessionDependents& parts) {
  parts.stop_session_tunnels = stop_tunnels_of_session;
  parts.forget_all_tunnels = forget_all_tunnels;
  parts.serve_forwarded_channel = serve_forwarded_channel;
  add_working_list_parts(parts);
}

void register_commands(CommandTable& t) {
  t.add_spawned("start_tunnel", start_tunnel);
  t.add_spawned("stop_tunnel", stop_tunnel);
  t.add_spawned("list_tunnels", list_tunnels);
  t.add_spawned("restart_session_tunnels", restart_session_tunnels);
  t.add_spawned("persist_session_tunnels", persist_session_tunnels);
}

}  // namespace tessaline::tunnel
