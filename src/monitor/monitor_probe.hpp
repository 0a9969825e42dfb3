// The probe script that every poll runs on a monitored server, the reader of its output and the
// evaluation that turns two readings and a server's configuration into one sample. Pure functions
// apart from the clock the reader looks at.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/monitor_records.hpp"

namespace tessaline::monitor {

// The raw numbers of one probe run; a missing or unusable reading stays 0.
struct ProbeReading {
  std::uint64_t ts = 0;  // Unix milliseconds when parsing began
  std::uint64_t cpu_total = 0;
  std::uint64_t cpu_idle = 0;  // idle plus iowait
  std::uint64_t mem_total = 0;
  std::uint64_t mem_available = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_free = 0;
  double load1 = 0;
  std::uint64_t disk_total = 0;
  std::uint64_t disk_used = 0;
  std::uint64_t net_rx = 0;
  std::uint64_t net_tx = 0;
  std::map<std::string, std::string> custom_outputs;  // metric id to its trimmed output
};

inline constexpr std::string_view kCustomBeginMarker = "__TSL_C_BEGIN__";
inline constexpr std::string_view kCustomEndMarker = "__TSL_C_END__";
inline constexpr std::size_t kMaxCustomMetricIdLength = 32;

// A custom metric's id lands in the script's marker lines unquoted, so only letters, digits, '_'
// and '-' are allowed, 1 to 32 of them.
bool is_valid_custom_metric_id(std::string_view id);

// The built-in readings, then one block per custom metric with a valid id, in list order.
std::string build_probe_script(const std::vector<CustomMetric>& customs);

// Reads the output; never fails. The first form reads the clock for ts.
ProbeReading parse_probe_output(std::string_view output);
ProbeReading parse_probe_output_at(std::string_view output, std::uint64_t ts);

// The sample of one poll: the enabled built-in metrics (rates only against a previous reading)
// and every custom metric. Never fails; what cannot be computed lands in the errors map.
MonitorSample eval_custom_metric(std::int32_t node_id, const ProbeReading& current,
                                 const std::optional<ProbeReading>& previous,
                                 const std::vector<std::string>& enabled_metrics,
                                 const std::vector<CustomMetric>& customs);

// The whole text must be one decimal number (optional sign, digits with at most one point,
// optional exponent) or inf, infinity or nan in any letter case.
std::optional<double> read_float(std::string_view text);

// Unix milliseconds of the system clock; 0 before 1970.
std::uint64_t unix_millis_now();

}  // namespace tessaline::monitor
