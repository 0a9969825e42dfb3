// Readers of the monitor's settings and custom values: from parsed command arguments (through
// Args::get<T> or the parse_*_arg functions) and from their stored text. A reader gives the whole
// record or one failure text; failures of text readers carry their position.
#pragma once

#include <string_view>
#include <vector>

#include "lib/args.hpp"
#include "lib/json_value.hpp"
#include "monitor/monitor_records.hpp"

namespace tessaline::monitor {

// Parsed values, for Args::get<T>() and read_as<T>().
Result<MonitorSettings> read_json(const Json& v, std::type_identity<MonitorSettings>);
Result<CustomMetric> read_json(const Json& v, std::type_identity<CustomMetric>);
Result<std::vector<CustomMetric>> read_json(const Json& v, std::type_identity<std::vector<CustomMetric>>);

// Command arguments; failures are the full "invalid args" texts.
Result<MonitorSettings> parse_monitor_settings_arg(const Args& args, std::string_view key = "newSettings");
Result<std::vector<CustomMetric>> parse_custom_metrics_arg(const Args& args, std::string_view key = "customs");

// Stored text: exactly one JSON value, whitespace around it allowed.
Result<std::vector<CustomMetric>> parse_custom_metrics(std::string_view text);
Result<MonitorSettings> parse_monitor_settings(std::string_view text);

}  // namespace tessaline::monitor
