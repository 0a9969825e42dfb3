// Readers of the shared records: from parsed command arguments (through Args::get<T> or the
// parse_*_arg functions) and from stored text (profile columns, cloud reply bodies). A reader gives
// the whole record or one failure text, never part of a record; failures of text readers carry
// their position.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/args.hpp"
#include "lib/json_value.hpp"
#include "lib/records.hpp"

namespace tessaline {

// Parsed values, for Args::get<T>() and read_as<T>().
Result<MirrorSpec> read_json(const Json& v, std::type_identity<MirrorSpec>);
Result<TunnelSpec> read_json(const Json& v, std::type_identity<TunnelSpec>);
Result<QuickAuth> read_json(const Json& v, std::type_identity<QuickAuth>);
Result<MonitorSettings> read_json(const Json& v, std::type_identity<MonitorSettings>);
Result<CustomMetric> read_json(const Json& v, std::type_identity<CustomMetric>);
Result<ApiError> read_json(const Json& v, std::type_identity<ApiError>);
Result<std::vector<CustomMetric>> read_json(const Json& v, std::type_identity<std::vector<CustomMetric>>);
Result<std::vector<TunnelSpec>> read_json(const Json& v, std::type_identity<std::vector<TunnelSpec>>);

// Command arguments; failures are the full "invalid args" texts.
Result<MirrorSpec> parse_mirror_spec_arg(const Args& args, std::string_view key = "spec");
Result<TunnelSpec> parse_tunnel_spec_arg(const Args& args, std::string_view key = "spec");
Result<QuickAuth> parse_quick_auth_arg(const Args& args, std::string_view key = "auth");
// Absent or null is none.
Result<std::optional<QuickAuth>> parse_optional_quick_auth_arg(const Args& args, std::string_view key = "quickAuth");
Result<MonitorSettings> parse_monitor_settings_arg(const Args& args, std::string_view key = "newSettings");
Result<std::vector<CustomMetric>> parse_custom_metrics_arg(const Args& args, std::string_view key = "customs");

// Stored and received text: exactly one JSON value, whitespace around it allowed.
Result<std::vector<TunnelSpec>> parse_tunnel_specs(std::string_view text);
Result<std::vector<CustomMetric>> parse_custom_metrics(std::string_view text);
Result<std::vector<std::string>> parse_string_list(std::string_view text);
Result<MonitorSettings> parse_monitor_settings(std::string_view text);
// Any JSON values; objects keep their members by name in byte order.
Result<std::vector<Json>> parse_json_array(std::string_view text);
Result<ApiError> parse_api_error(std::string_view text);
// One JSON value of any shape, with the same limits and failure texts.
Result<Json> parse_json_text(std::string_view text);

}  // namespace tessaline
