#include "ssh_manager/disconnect.hpp"

#include "ssh_manager/session_teardown.hpp"

namespace tessaline::ssh {

asio::awaitable<void> disconnect_session(App& app, SessionId id) {
  auto state = app.state<SshState>();
  co_await end_user_session(app, *state, std::move(id));
}

asio::awaitable<std::expected<ForwardingConnection, std::string>> forwarding_connection(SshState& state,
                                                                                        SessionId session_id) {
  const std::string& id = session_id.text();
  const std::string fwd = session_id.companion(SessionRole::forward).text();
  std::shared_ptr<SshConnection> own, companion;
  {
    auto m = co_await state.sessions->lock();
    if (auto it = m->find(id); it != m->end()) own = it->second;
    if (session_id.is_primary()) {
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
    co_await disconnect_session(app, SessionId(std::move(*id)));
    co_return ok_null();
  });
}

}  // namespace tessaline::ssh
