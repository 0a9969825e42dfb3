// Server monitor: the map of monitored servers and the live copy of the monitor's settings.
#pragma once

#include "lib/runtime.hpp"
#include "monitor/monitor_records.hpp"

#include <cstdint>
#include <map>
#include <memory>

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

}  // namespace tessaline::monitor
