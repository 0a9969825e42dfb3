// Server monitor: the map of monitored servers and the live copy of the monitor's settings. Each
// server's poll task owns its own SSH connection, made by the connection layer's connect pipeline
// with the monitor's settings, host-key rule and texts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"
#include "monitor/monitor_records.hpp"

namespace tessaline::monitor {

struct MonitorEntry;  // one monitored server's poll task and state

// Server id (servers.id) to its entry.
struct MonitorMap {
  static constexpr const char* kStateName = "tessaline_lib::monitor::MonitorMap";
  explicit MonitorMap(asio::any_io_executor ex) : entries(ex) {}
  AsyncLocked<std::map<std::int32_t, std::shared_ptr<MonitorEntry>>> entries;
};

struct MonitorSettingsState {
  static constexpr const char* kStateName = "tessaline_lib::monitor::MonitorSettings";
  explicit MonitorSettingsState(asio::any_io_executor ex) : settings(ex, MonitorSettings{}) {}
  AsyncLocked<MonitorSettings> settings;
};

// Stops the server's monitor, if one runs; with no monitor map registered nothing runs.
asio::awaitable<void> stop_server_monitor(App& app, std::int32_t server_id);
// Ends every monitor and empties the map (the profile closes): nothing of the closed profile stays
// in memory with a task that a resume in another profile could wake.
asio::awaitable<void> stop_all_monitors(App& app);

void register_commands(CommandTable& t);

}  // namespace tessaline::monitor
