// What other subsystems use of the connection layer: the session registry and its map steps, the
// session id with its companions and roles, a session's SSH connection and its channels, the one
// road to a connected session's connection and to a command on its host, the teardowns of a
// session (the end of every session when the profile closes among them) and the hooks through
// which ending a session stops the work other subsystems keep for it in states of their own
// (tunnels, mirrors, SFTP clients, scratch folders).
//
// A subsystem that needs a narrower part of the layer includes that part's header itself: the
// saved-server checks (host_name.hpp, private_keys.hpp, connection_params.hpp) for the
// inventory, and the one connect pipeline (connect_pipeline.hpp with its transports and the
// known-hosts check) for a subsystem that makes connections of its own, as the monitor does.
#pragma once

#include "lib/dispatch.hpp"
#include "ssh_manager/session_access.hpp"
#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/session_id.hpp"
#include "ssh_manager/session_teardown.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "ssh_manager/terminal_output_holds.hpp"

namespace tessaline::ssh {

// Makes every connection of the app read the open profile (servers, logins, known hosts). Called
// at start-up, after DbState is registered.
void install_profile_connection_store(App& app);

void register_commands(CommandTable& t);

}  // namespace tessaline::ssh
