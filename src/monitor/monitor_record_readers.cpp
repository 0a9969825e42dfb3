#include "monitor/monitor_record_readers.hpp"

#include "lib/record_readers.hpp"
#include "monitor/monitor_record_rules.hpp"

namespace tessaline::monitor {

Result<MonitorSettings> read_json(const Json& v, std::type_identity<MonitorSettings>) {
  return record_from_value<MonitorSettings>(v);
}
Result<CustomMetric> read_json(const Json& v, std::type_identity<CustomMetric>) {
  return record_from_value<CustomMetric>(v);
}
Result<std::vector<CustomMetric>> read_json(const Json& v, std::type_identity<std::vector<CustomMetric>>) {
  return record_list_from_value<CustomMetric>(v);
}

Result<MonitorSettings> parse_monitor_settings_arg(const Args& args, std::string_view key) {
  return args.get<MonitorSettings>(key);
}
Result<std::vector<CustomMetric>> parse_custom_metrics_arg(const Args& args, std::string_view key) {
  return args.get<std::vector<CustomMetric>>(key);
}

Result<std::vector<CustomMetric>> parse_custom_metrics(std::string_view text) {
  return record_list_from_text<CustomMetric>(text);
}

Result<MonitorSettings> parse_monitor_settings(std::string_view text) {
  return record_from_text<MonitorSettings>(text);
}

}  // namespace tessaline::monitor
