// Ending a session on the user's request, and finding the connection that carries a session's
// port forwards.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "ssh_manager/session_id.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

// Removes everything kept for the id (its companions too, for a primary id) and emits
// "session-disconnected-{id}" with {"reason": "User disconnected", "user_initiated": true}.
asio::awaitable<void> disconnect_session(App& app, SessionId session_id);

using ForwardingConnection = std::pair<std::shared_ptr<SshConnection>, std::shared_ptr<ForwardTargets>>;

// The "::fwd" companion with its forwarded-targets table when usable, else the session's own
// connection with its table.
asio::awaitable<std::expected<ForwardingConnection, std::string>> forwarding_connection(SshState& state,
                                                                                        SessionId session_id);

void register_disconnect_commands(CommandTable& t);

}  // namespace tessaline::ssh
