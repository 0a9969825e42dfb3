// The composition root: the one place that knows every subsystem. It registers the managed states
// in their order, installs the hooks through which a lower subsystem starts work of a higher one,
// and builds the command table. The window and the test bridge both start through it.
#pragma once

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "platform/app_host.hpp"

namespace tessaline {

// Registers the nine managed states (DbState, SshState, the terminals' write order, the SFTP
// clients, the running tunnels, DockerStreams, the monitor map, the mirror map and the monitor
// settings with their defaults), installs the app's own hooks and gives the command table.
const CommandTable& build_app(App& app);

// The setup step: builds the cloud client state and registers it (a second registration is
// ignored), then clears the profile folder of what imports cut off by an ended program left.
// Runs once, on the main thread, when the event loop is ready.
void run_setup_step(App& app);

// The table with every subsystem's commands registered.
const CommandTable& command_table();

// The program's one start-up, in the host given: composes the App over the host's event sink and
// services, builds the application context on its own thread, lets the host open what serves the
// page, runs the setup step on the main loop when it is ready, and runs that loop. When it ends
// the process exits with code 0 and tears nothing down: sessions, tunnels and tasks end with it.
[[noreturn]] void start_app(platform::AppHost& host);

}  // namespace tessaline
