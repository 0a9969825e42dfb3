#include "ssh_manager/disconnect.hpp"

#include "ssh_manager/connection_worker.hpp"
#include "ssh_manager/session_dependents.hpp"

namespace tessaline::ssh {

asio::awaitable<void> disconnect_session(App& app, std::string id) {
  auto state = app.state<SshState>();
  // From here on a worker still connecting under the id stands down, and the old connection's
  // watchdog ends at its next tick.
  (void)co_await bump_generation(*state, id);
  const std::string base = base_session_id(id);
  if (id.ends_with("::fwd") && co_await map_contains(state->sessions, id)) co_await stop_session_tunnels(app, base);
  if (id.ends_with("::sftp")) {
    co_await map_erase(state->sessions, id);
    co_await map_erase(state->sftp_clients, base);
  }
  co_await stop_session_tunnels(app, id);
  co_await map_erase(state->forwarded_targets, id);
  co_await map_erase(state->session_tunnels, id);
  co_await stop_session_mirrors(app, id);
  co_await map_erase(state->sftp_clients, id);
  co_await map_erase(state->sessions, id);
  co_await map_erase(state->jump_handles, id);
  // Dropping the senders ends the session's terminal readers.
  const std::string prefix = terminal_prefix(id);
  co_await map_erase_prefix(state->terminal_inputs, prefix);
  co_await map_erase_prefix(state->terminal_resizers, prefix);
  remove_scratch_folders(id);
  if (id.find("::") == std::string::npos) {
    for (const auto& companion : {sftp_companion_id(id), fwd_companion_id(id)}) {
      co_await teardown_session(app, *state, companion);
    }
  }
  app.emit_noexcept("session-disconnected-" + id, R"({"reason":"User disconnected","user_initiated":true})");
}

asio::awaitable<std::expected<ForwardingConnection, std::string>> forwarding_connection(SshState& state,
                                                                                        std::string id) {
  const bool primary = id.find("::") == std::string::npos;
  const std::string fwd = fwd_companion_id(id);
  std::shared_ptr<SshConnection> own, companion;
  {
    auto m = co_await state.sessions->lock();
    if (auto it = m->find(id); it != m->end()) own = it->second;
    if (primary) {
      if (auto it = m->find(fwd); it != m->end()) companion = it->second;
    }
  }
  auto tables = co_await state.forwarded_targets->lock();
  if (companion) {
    if (auto it = tables->find(fwd); it != tables->end()) co_return ForwardingConnection{companion, it->second};
  }
  if (own) {
    if (auto it = tables->find(id); it != tables->end()) co_return ForwardingConnection{own, it->second};
    co_return std::unexpected(std::string("Session forwarded-targets map missing — reconnect first"));
  }
  co_return std::unexpected(std::string("Session not connected"));
}

void register_disconnect_commands(CommandTable& t) {
  t.add_spawned("disconnect_session", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto id = args.get<std::string>("sessionId");
    if (!id) co_return fail(id.error());
    co_await disconnect_session(app, std::move(*id));
    co_return ok_null();
  });
}

}  // namespace tessaline::ssh
