/*
 * Ends a session on request, and picks the connection and forwarded-targets table that carry a
 * session's port forwards. The lookup first copies connection pointers out of the session map,
 * then settles the choice against the table map.
 */
#include "ssh_manager/disconnect.hpp"

#include "ssh_manager/session_access.hpp"
#include "ssh_manager/session_teardown.hpp"

namespace tessaline::ssh {

asio::awaitable<void> disconnect_session(App& app, SessionId id) {
  auto state = app.state<SshState>();
  co_await end_user_session(app, *state, std::move(id));
}

asio::awaitable<std::expected<ForwardingConnection, std::string>> forwarding_connection(SshState& state,
                                                                                        SessionId session_id) {
  const SessionId fwd = session_id.companion(SessionRole::forward);
  std::shared_ptr<SshConnection> own, companion;
  {
    // This lock is released before the tables lock is taken; the copied pointers keep both
    // connections alive in between.
    auto m = co_await state.sessions->lock();
    if (auto it = m->find(session_id.text()); it != m->end()) own = it->second;
    if (auto it = m->find(fwd.text()); it != m->end()) companion = it->second;
  }
  // The companion is usable only with its table.
  auto tables = co_await state.forwarded_targets->lock();
  // If "s1::fwd" is connected but has no table, the predicate is false and "s1" carries the
  // forwards.
  const SessionId carrier = companion_or_own(
      session_id, SessionRole::forward, [&](const SessionId& c) { return companion && tables->contains(c.text()); });
  const auto& connection = carrier == session_id ? own : companion;
  if (!connection) co_return std::unexpected(std::string(kSessionNotConnected));
  auto it = tables->find(carrier.text());
  // Only the session's own id can fail here: a companion was chosen because its table exists, and
  // the same lock is still held.
  if (it == tables->end())
    co_return std::unexpected(std::string("Session forwarded-targets map missing — reconnect first"));
  co_return ForwardingConnection{connection, it->second};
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
