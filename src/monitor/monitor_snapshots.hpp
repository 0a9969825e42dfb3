// Copies out of the monitor's map (see lib/map_snapshots.hpp for the rules they follow).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "monitor/monitor.hpp"

namespace tessaline::monitor {

// A new shared reference to every monitored server's entry.
inline std::vector<std::shared_ptr<MonitorEntry>> collect_monitor_entries(
    const std::map<std::int32_t, std::shared_ptr<MonitorEntry>>& entries) {
  std::vector<std::shared_ptr<MonitorEntry>> out;
  out.reserve(entries.size());
  for (const auto& [id, entry] : entries) out.push_back(entry);
  return out;
}

}  // namespace tessaline::monitor
