// The tunnel commands of the page, the saved tunnels of a session and the parts the session code
// calls.
#include <algorithm>

#include "lib/json_value.hpp"
#include "ssh_manager/disconnect.hpp"
#include "ssh_manager/ssh_record_readers.hpp"
#include "ssh_manager/ssh_snapshots.hpp"
#include "ssh_manager/tunnel_consent.hpp"
#include "tunnel/tunnel.hpp"
#include "tunnel/tunnel_registry.hpp"
#include "tunnel/tunnel_response_encoders.hpp"
#include "vault/vault.hpp"

namespace tessaline::tunnel {

namespace {

constexpr std::string_view kDbNotInitialized = "[STATE] DATABASE_NOT_INITIALIZED";

bool same_spec(const TunnelSpec& a, const TunnelSpec& b) {
  return a.type == b.type && a.local == b.local && a.remote == b.remote;
}

TunnelRegistry registry_of(App& app) { return app.state<RunningTunnels>()->registry; }

asio::awaitable<void> remember_spec(ssh::SshState& state, std::string session_id, TunnelSpec spec) {
  auto lists = co_await state.session_tunnels->lock();
  auto& list = (*lists)[session_id];
  bool known = false;
  for (const auto& s : list) known = known || same_spec(s, spec);
  if (!known) list.push_back(std::move(spec));
}

// The session log line of a saved tunnel: the event alone, nothing on standard output.
void emit_session_log_event(App& app, const std::string& session_id, const std::string& msg, const char* type) {
  std::string text = "{\"msg\":" + Json(msg).dump() + ",\"type\":" + Json(type).dump() + "}";
  app.emit_noexcept("session-log-" + session_id, std::move(text));
}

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
  co_await remember_spec(*state, *session_id, *spec);
  co_return Json(*id).dump();
}

asio::awaitable<CommandResult> stop_tunnel(App& app, Args args) {
  auto tunnel_id = args.get<std::string>("tunnelId");
  if (!tunnel_id) co_return fail(tunnel_id.error());
  auto state = app.state<ssh::SshState>();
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
  if (found) {
    auto lists = co_await state->session_tunnels->lock();
    if (auto it = lists->find(found->first); it != lists->end()) {
      std::erase_if(it->second, [&](const TunnelSpec& s) { return same_spec(s, found->second); });
    }
  }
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
      if (!*session_id || r->session_id == **session_id) out.push_back(*r);
    }
  }
  co_return encode_tunnel_list_response(std::move(out));
}

// The server's stored list, or none when the server has none readable (no row, NULL, not a list).
std::expected<std::optional<std::vector<TunnelSpec>>, std::string> read_saved_tunnels(vault::DbState& db,
                                                                                      std::int32_t server_id) {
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
  if (!specs) return std::optional<std::vector<TunnelSpec>>{};
  return std::optional<std::vector<TunnelSpec>>(std::move(*specs));
}

std::expected<void, std::string> write_saved_tunnels(vault::DbState& db, std::int32_t server_id,
                                                     const std::string& text) {
  {
    auto g = vault::lock_open_database(db);
    if (!g) return std::unexpected(g.error());
    auto r = (**g)->execute("UPDATE servers SET tunnels=?1 WHERE id=?2", text, static_cast<std::int64_t>(server_id));
    if (!r) return std::unexpected("[DATABASE] TUNNELS_SAVE_FAILED: SQL_ERROR=" + r.error());
  }
  auto saved = vault::save_vault_locked(db);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

asio::awaitable<CommandResult> restart_session_tunnels(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto server_id = args.get<std::int32_t>("serverId");
  if (!server_id) co_return fail(server_id.error());
  auto state = app.state<ssh::SshState>();
  std::optional<std::vector<TunnelSpec>> list;
  {
    auto lists = co_await state->session_tunnels->lock();
    if (auto it = lists->find(*session_id); it != lists->end()) list = it->second;
  }
  if (!list && *server_id >= 1) {
    auto db = app.state<vault::DbState>();
    if (!db) co_return fail(std::string(kDbNotInitialized));
    const std::int32_t sid = *server_id;
    auto read = [db, sid] { return read_saved_tunnels(*db, sid); };
    auto saved = co_await run_blocking(app.runtime().blocking_pool(), std::move(read));
    if (!saved) co_return fail(saved.error());
    if (*saved && !(*saved)->empty()) {
      auto lists = co_await state->session_tunnels->lock();
      (*lists)[*session_id] = **saved;
      list = std::move(**saved);
    }
  }
  if (!list || list->empty()) co_return ok_null();
  const std::uint64_t generation = co_await ssh::current_generation(*state, *session_id);
  auto carrier = co_await ssh::forwarding_connection(*state, *session_id);
  if (!carrier) co_return fail(carrier.error());
  co_await start_saved_tunnels(app, *session_id, *session_id, generation, carrier->first, carrier->second,
                               std::move(*list));
  co_return ok_null();
}

asio::awaitable<CommandResult> persist_session_tunnels(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto server_id = args.get<std::int32_t>("serverId");
  if (!server_id) co_return fail(server_id.error());
  if (*server_id <= 0) co_return ok_null();
  auto state = app.state<ssh::SshState>();
  std::vector<TunnelSpec> list;
  {
    auto lists = co_await state->session_tunnels->lock();
    if (auto it = lists->find(*session_id); it != lists->end()) list = it->second;
  }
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
  auto write = [db, sid, text] { return write_saved_tunnels(*db, sid, text); };
  auto written = co_await run_blocking(app.runtime().blocking_pool(), std::move(write));
  if (!written) co_return fail(written.error());
  co_return ok_null();
}

}  // namespace

asio::awaitable<void> stop_tunnels_of_session(App& app, std::string session_id) {
  auto running = app.states().find<RunningTunnels>();
  if (!running) co_return;
  co_await stop_session_tunnels(running->registry, std::move(session_id));
}

asio::awaitable<void> forget_all_tunnels(App& app) {
  if (auto running = app.states().find<RunningTunnels>()) (void)co_await ssh::map_take_all(running->registry);
}

asio::awaitable<std::expected<std::string, std::string>> launch_session_tunnel(
    App& app, std::string session_id, ssh::TunnelSpec spec, std::shared_ptr<ssh::SshConnection> conn,
    std::shared_ptr<ssh::ForwardTargets> table) {
  co_return co_await launch_tunnel(app, std::move(session_id), std::move(spec), std::move(conn), registry_of(app),
                                   std::move(table));
}

asio::awaitable<void> start_saved_tunnels(App& app, std::string session_id, std::string generation_id,
                                          std::uint64_t generation, std::shared_ptr<ssh::SshConnection> conn,
                                          std::shared_ptr<ssh::ForwardTargets> table,
                                          std::vector<ssh::TunnelSpec> specs) {
  auto state = app.state<ssh::SshState>();
  auto still_current = [&]() -> asio::awaitable<bool> {
    auto gens = co_await state->session_generations->lock();
    auto it = gens->find(generation_id);
    co_return (it == gens->end() ? 0 : it->second) == generation;
  };
  // The caller's copy of the list may be old: a tunnel stopped since then stays stopped.
  auto still_listed = [&](const TunnelSpec& spec) -> asio::awaitable<bool> {
    auto lists = co_await state->session_tunnels->lock();
    auto it = lists->find(session_id);
    if (it == lists->end()) co_return false;
    for (const auto& s : it->second)
      if (same_spec(s, spec)) co_return true;
    co_return false;
  };
  std::vector<ssh::TunnelSpecSnapshot<TunnelStatus>> snapshot;
  {
    auto m = co_await registry_of(app)->lock();
    snapshot = ssh::collect_tunnel_specs(*m);
  }
  std::vector<TunnelSpec> running;
  for (auto& s : snapshot) {
    auto r = co_await s.status->lock();
    if (r->session_id == session_id) running.push_back(TunnelSpec{s.kind, s.local, s.remote});
  }
  for (auto& spec : specs) {
    bool skip = false;
    for (const auto& r : running) skip = skip || same_spec(r, spec);
    if (skip) continue;
    if (!co_await still_current()) co_return;
    if (!co_await still_listed(spec)) continue;
    if (co_await ssh::waits_for_the_user(*state, session_id, spec)) {
      emit_session_log_event(app, session_id, ssh::held_tunnel_line(spec), "info");
      continue;
    }
    auto id = co_await launch_tunnel(app, session_id, spec, conn, registry_of(app), table);
    if (id && !co_await still_current()) {
      // The session's tunnels were swept while this one was starting: end it here.
      (void)co_await stop_tunnel_entry(registry_of(app), *id);
      co_return;
    }
    if (id) {
      emit_session_log_event(app, session_id, "Tunnel started [" + *id + "]: " + spec.type + " " + spec.local, "info");
    } else {
      emit_session_log_event(app, session_id,
                             "Tunnel start failed (" + spec.type + " " + spec.local + "): " + id.error() +
                                 " — will retry on next reconnect",
                             "error");
    }
  }
}

void add_session_parts(ssh::SessionDependents& parts) {
  parts.stop_session_tunnels = stop_tunnels_of_session;
  parts.forget_all_tunnels = forget_all_tunnels;
  parts.start_saved_tunnels = start_saved_tunnels;
  parts.launch_tunnel = launch_session_tunnel;
  parts.serve_forwarded_channel = serve_forwarded_channel;
}

void register_commands(CommandTable& t) {
  t.add_spawned("start_tunnel", start_tunnel);
  t.add_spawned("stop_tunnel", stop_tunnel);
  t.add_spawned("list_tunnels", list_tunnels);
  t.add_spawned("restart_session_tunnels", restart_session_tunnels);
  t.add_spawned("persist_session_tunnels", persist_session_tunnels);
}

}  // namespace tessaline::tunnel
