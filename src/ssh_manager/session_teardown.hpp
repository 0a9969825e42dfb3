// Every way a session id's entries go away: before it connects again, when it is torn down as a
// companion of its primary, when the user disconnects it, when its watchdog finds the connection
// lost, and when the profile closes. Each is a plan over the same named steps (session_teardown.cpp
// holds them side by side); these are the entry points that run them.
#pragma once

#include <cstdint>
#include <memory>

#include "lib/app.hpp"
#include "ssh_manager/session_id.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

// What clearing an id for a new connection found and did.
struct ReconnectClearing {
  std::uint64_t generation = 0;  // the id's generation after its raise; the worker keeps it
  bool had_connection = false;   // a connection was still registered under the id
};

// Before a connect: what an earlier connection under the id left goes, its generation rises, and
// a primary request (by `requested`, not by the id's form) tears its two companions down too.
asio::awaitable<ReconnectClearing> clear_for_reconnect(App& app, SshState& state, SessionId id, SessionRole requested);

// Silent removal of everything registered under one id; emits nothing and does not fail.
asio::awaitable<void> teardown_session(App& app, SshState& state, SessionId id);

// The user's disconnect: everything of the id (its companions too, for a primary id) goes, then
// "session-disconnected-{id}" with {"reason": "User disconnected", "user_initiated": true}.
asio::awaitable<void> end_user_session(App& app, SshState& state, SessionId id);

// The watchdog's loss of `watched`: only while the id still holds that very connection under
// `generation`; then "session-disconnected-{id}" with {"reason": "Connection lost"}.
asio::awaitable<void> end_lost_connection(App& app, SshState& state, SessionId id, std::uint64_t generation,
                                          std::shared_ptr<SshConnection> watched);

// The profile's close: every registered session's tunnels, forwarding table, SFTP client,
// connection and scratch folders, then every terminal; prompts still waiting are answered (a host
// key as rejected, a keyboard-interactive prompt as cancelled) and the registry swept. Generations
// and running mirrors stay as they are.
asio::awaitable<void> end_all_sessions(App& app, SshState& state);

}  // namespace tessaline::ssh
