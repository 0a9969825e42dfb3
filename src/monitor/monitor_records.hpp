// The server monitor's records that travel as JSON: its settings, the user-defined values it
// samples and one monitored server as the page lists it. Plain values, so the reading rules and
// the fuzz target can include them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/record_writers.hpp"

namespace tessaline::monitor {

// Settings of the server monitor, with the defaults the process starts with.
struct MonitorSettings {
  std::uint64_t interval_secs = 5;
  std::uint64_t connect_timeout_secs = 10;
  std::uint64_t poll_timeout_secs = 8;
  std::uint32_t outage_threshold = 3;
  bool notify_on_outage = true;
  bool beep_on_outage = false;
  std::uint32_t beep_cooldown_secs = 10;

  bool operator==(const MonitorSettings&) const = default;
};

// One user-defined value of the server monitor.
struct CustomMetric {
  std::string id;
  std::string name;
  std::string command;
  std::string parse;
  std::optional<std::string> regex;
  std::string display;
  std::optional<std::string> unit;
};

struct MonitorNode {
  std::int32_t node_id = 0;
  std::string name;
  std::string host;
  std::int32_t port = 0;
  std::vector<std::string> enabled_metrics;
  std::vector<CustomMetric> custom_metrics;
  bool paused = false;
  bool connected = false;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> last_sample_ts;
  std::optional<std::uint64_t> outage_since_ms;
};

// One server's stored monitor configuration (a monitor_configs row).
struct MonitorConfig {
  std::vector<std::string> enabled_metrics;
  std::vector<CustomMetric> custom_metrics;
  bool paused = true;
};

// A monitored server's state as the page sees it ("monitor-status-" events, the list's live part).
struct MonitorStatus {
  std::int32_t node_id = 0;
  std::vector<std::string> enabled_metrics;
  std::vector<CustomMetric> custom_metrics;
  bool paused = false;
  bool connected = false;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> last_sample_ts;
  std::uint32_t consecutive_failures = 0;
  std::optional<std::uint64_t> outage_since_ms;
};

// The outcome of one poll ("monitor-sample-" events). The maps carry no order.
struct MonitorSample {
  std::int32_t node_id = 0;
  std::uint64_t ts = 0;
  std::unordered_map<std::string, double> values;
  std::unordered_map<std::string, std::string> errors;
  std::unordered_map<std::string, std::string> texts;
};

void write_record(std::string& out, const MonitorSettings& r);
void write_record(std::string& out, const MonitorStatus& r);
// A value that is not finite is written as null.
void write_record(std::string& out, const MonitorSample& r);
void write_record(std::string& out, const CustomMetric& r);
void write_record(std::string& out, const MonitorNode& r);

}  // namespace tessaline::monitor
