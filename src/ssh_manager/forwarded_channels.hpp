// The receiving end of a connection's remote forwards: every channel the server opens for one of
// them is matched by its port against the connection's forwarded-targets table.
#pragma once

#include <memory>

#include "lib/app.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

// Takes the connection's server-opened channels until the connection ends. A channel whose port
// has an entry is handed to the tunnel subsystem with a copy of that entry; any other is dropped
// unused. Holds the channel queue and the table, never the connection itself, so the dispatch
// does not keep an ended session's connection alive.
void spawn_forwarded_channel_dispatch(App& app, const std::shared_ptr<SshConnection>& conn,
                                      std::shared_ptr<ForwardTargets> table);

}  // namespace tessaline::ssh
