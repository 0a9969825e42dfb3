// What other subsystems use of the connection layer: the session registry and its map steps, the
// session id with its companions and roles, the road to a connected session's connection and to a
// command on its host, the teardowns of a session (the end of every session when the profile
// closes among them), the hooks through which ending a session stops the work
// other subsystems keep for it in states of their own (tunnels, mirrors, SFTP clients, scratch
// folders), the connection parameters and key checks of saved servers and the host-name check;
// and, for subsystems that make connections of their own (the monitor), the one connect pipeline
// the sessions use too: the typed route and login, the settings each kind of connection fills, the
// transport, handshake and first-login steps with typed failures for the caller to word, the SSH
// connection, the known-hosts check and the remote output readers.
#pragma once

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "ssh_manager/client_config.hpp"
#include "ssh_manager/connect_pipeline.hpp"
#include "ssh_manager/connection_params.hpp"
#include "ssh_manager/host_key_check.hpp"
#include "ssh_manager/host_name.hpp"
#include "ssh_manager/http_connect_connector.hpp"
#include "ssh_manager/private_keys.hpp"
#include "ssh_manager/profile_connection_store.hpp"
#include "ssh_manager/remote_exec.hpp"
#include "ssh_manager/session_access.hpp"
#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/session_id.hpp"
#include "ssh_manager/session_teardown.hpp"
#include "ssh_manager/socks5_connector.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_record_readers.hpp"
#include "ssh_manager/ssh_records.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "ssh_manager/tcp_connect.hpp"

namespace tessaline::ssh {

// Makes every connection of the process read the open profile (servers, logins, known hosts).
// Called once at start-up, after DbState is registered.
void install_profile_connection_store();

void register_commands(CommandTable& t);

}  // namespace tessaline::ssh
