// How the monitor's settings and custom values read from JSON (see lib/record_rules.hpp), and
// their field lookups.
#pragma once

#include "lib/record_rules.hpp"
#include "monitor/monitor_records.hpp"

namespace tessaline::monitor {

inline constexpr std::array<std::string_view, 7> kCustomMetricFields = {"id",    "name",    "command", "parse",
                                                                        "regex", "display", "unit"};
inline constexpr std::array<std::string_view, 7> kMonitorSettingsFields = {
    "interval_secs",    "connect_timeout_secs", "poll_timeout_secs", "outage_threshold",
    "notify_on_outage", "beep_on_outage",       "beep_cooldown_secs"};

// 0-6 for the fields in declared order, 7 for any other name.
constexpr std::size_t custom_metric_field_index(std::string_view name) {
  return exact_field_index(kCustomMetricFields, name);
}
constexpr std::size_t monitor_settings_field_index(std::string_view name) {
  return exact_field_index(kMonitorSettingsFields, name);
}

}  // namespace tessaline::monitor

namespace tessaline {

template <>
struct RecordRules<monitor::MonitorSettings> {
  using S = monitor::MonitorSettings;
  static constexpr std::string_view kName = "struct MonitorSettings";
  static constexpr std::string_view kArrayName = "struct MonitorSettings with 7 elements";
  static constexpr const std::array<std::string_view, 7>& kFields = monitor::kMonitorSettingsFields;
  static constexpr std::array<bool, 7> kRequired = {true, true, true, true, true, false, false};
  static constexpr std::size_t field_index(std::string_view name) {
    return monitor::monitor_settings_field_index(name);
  }
  static constexpr std::tuple kMembers{&S::interval_secs,     &S::connect_timeout_secs, &S::poll_timeout_secs,
                                       &S::outage_threshold,  &S::notify_on_outage,     &S::beep_on_outage,
                                       &S::beep_cooldown_secs};
};

template <>
struct RecordRules<monitor::CustomMetric> {
  using M = monitor::CustomMetric;
  static constexpr std::string_view kName = "struct CustomMetric";
  static constexpr std::string_view kArrayName = "struct CustomMetric with 7 elements";
  static constexpr const std::array<std::string_view, 7>& kFields = monitor::kCustomMetricFields;
  static constexpr std::array<bool, 7> kRequired = {true, true, true, true, false, true, false};
  static constexpr std::size_t field_index(std::string_view name) { return monitor::custom_metric_field_index(name); }
  static constexpr std::tuple kMembers{&M::id, &M::name, &M::command, &M::parse, &M::regex, &M::display, &M::unit};
};

}  // namespace tessaline
