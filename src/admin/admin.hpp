// The server administration tools: the system information probe, service control, process
// signals and firewall chain listings, all run as checked shell commands over a session the user
// has already connected, and the runner the Docker tools build on.
#pragma once

#include "admin/session_command_runner.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::admin {

void register_commands(CommandTable& t);

}  // namespace tessaline::admin
