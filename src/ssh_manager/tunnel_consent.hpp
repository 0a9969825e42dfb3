// Saved tunnels that wait for the user. In a shared profile a server's tunnels may have been saved
// by another member: a listener of such a tunnel that is open beyond this computer (a dynamic
// forward on 0.0.0.0 is a proxy into this member's network for anyone who can reach it) is never
// started on its own, only from the Ports panel. Such a tunnel stays on the session's working list.
#pragma once

#include <expected>
#include <string>

#include "ssh_manager/ssh_records.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "vault/database.hpp"

namespace tessaline::ssh {

// Whether the tunnel listens on more than the loopback interface: the local bind of a local or
// dynamic forward, the server-side bind of a remote forward ("port" alone binds every interface
// there). A text that cannot be read counts as wide.
bool binds_beyond_loopback(const TunnelSpec& spec);

// Whether the server's saved tunnels may have come from another member: the profile is shared and
// the server's `edited_by` is not this profile's current editor label (an empty one included). A
// failed read counts as another member's.
bool saved_by_another_member(vault::Database& db, std::int32_t server_id);

// Records, for a session id, whether its saved tunnels came from another member.
asio::awaitable<void> mark_tunnel_origin(SshState& state, const std::string& session_id, bool another_member);

// Whether the automatic starts of the session id must pass over `spec`.
asio::awaitable<bool> waits_for_the_user(SshState& state, const std::string& session_id, const TunnelSpec& spec);

// The session log line of a tunnel passed over.
std::string held_tunnel_line(const TunnelSpec& spec);

}  // namespace tessaline::ssh
