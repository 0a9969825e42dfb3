// Ending what belongs to an open profile when it is locked: monitors, the sessions' tunnels and
// companion clients, scratch folders, terminals and prompts that still wait for the user.
#pragma once

#include "lib/app.hpp"
#include "monitor/monitor.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::vault {

// Tells every monitored server's poll task to stop and drops the entries.
asio::awaitable<void> monitor_stop_all(monitor::MonitorMap& monitors);

// What closing a profile ends besides the save and the clearing of DbState: everything but the save and the clearing of
// DbState.
asio::awaitable<void> tear_down_profile_sessions(App& app, ssh::SshState& ssh, monitor::MonitorMap& monitors);

}  // namespace tessaline::vault
