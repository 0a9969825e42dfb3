#include "lib/record_readers.hpp"

#include "lib/json_reader.hpp"
#include "lib/record_rules.hpp"

namespace tessaline {

namespace {

template <class T>
Result<T> record_from_value(const Json& v) {
  JsonValueCursor c(v);
  T out;
  if (!read_record(c, out)) return std::unexpected(c.error());
  return out;
}

template <class T>
Result<std::vector<T>> record_list_from_value(const Json& v) {
  JsonValueCursor c(v);
  std::vector<T> out;
  if (!read_record_list(c, out)) return std::unexpected(c.error());
  return out;
}

// Runs `read` over the whole text and insists that nothing but whitespace follows.
template <class T, class F>
Result<T> from_text(std::string_view text, F read) {
  JsonTextReader r(text);
  T out{};
  if (!read(r, out) || !r.finish()) return std::unexpected(r.error());
  return out;
}

}  // namespace

Result<MirrorSpec> read_json(const Json& v, std::type_identity<MirrorSpec>) { return record_from_value<MirrorSpec>(v); }
Result<TunnelSpec> read_json(const Json& v, std::type_identity<TunnelSpec>) { return record_from_value<TunnelSpec>(v); }
Result<QuickAuth> read_json(const Json& v, std::type_identity<QuickAuth>) { return record_from_value<QuickAuth>(v); }
Result<MonitorSettings> read_json(const Json& v, std::type_identity<MonitorSettings>) {
  return record_from_value<MonitorSettings>(v);
}
Result<CustomMetric> read_json(const Json& v, std::type_identity<CustomMetric>) {
  return record_from_value<CustomMetric>(v);
}
Result<ApiError> read_json(const Json& v, std::type_identity<ApiError>) { return record_from_value<ApiError>(v); }
Result<std::vector<CustomMetric>> read_json(const Json& v, std::type_identity<std::vector<CustomMetric>>) {
  return record_list_from_value<CustomMetric>(v);
}
Result<std::vector<TunnelSpec>> read_json(const Json& v, std::type_identity<std::vector<TunnelSpec>>) {
  return record_list_from_value<TunnelSpec>(v);
}

Result<MirrorSpec> parse_mirror_spec_arg(const Args& args, std::string_view key) { return args.get<MirrorSpec>(key); }
Result<TunnelSpec> parse_tunnel_spec_arg(const Args& args, std::string_view key) { return args.get<TunnelSpec>(key); }
Result<QuickAuth> parse_quick_auth_arg(const Args& args, std::string_view key) { return args.get<QuickAuth>(key); }
Result<std::optional<QuickAuth>> parse_optional_quick_auth_arg(const Args& args, std::string_view key) {
  return args.get_opt<QuickAuth>(key);
}
Result<MonitorSettings> parse_monitor_settings_arg(const Args& args, std::string_view key) {
  return args.get<MonitorSettings>(key);
}
Result<std::vector<CustomMetric>> parse_custom_metrics_arg(const Args& args, std::string_view key) {
  return args.get<std::vector<CustomMetric>>(key);
}

Result<std::vector<TunnelSpec>> parse_tunnel_specs(std::string_view text) {
  return from_text<std::vector<TunnelSpec>>(text,
                                            [](JsonTextReader& r, auto& out) { return read_record_list(r, out); });
}

Result<std::vector<CustomMetric>> parse_custom_metrics(std::string_view text) {
  return from_text<std::vector<CustomMetric>>(text,
                                              [](JsonTextReader& r, auto& out) { return read_record_list(r, out); });
}

Result<std::vector<std::string>> parse_string_list(std::string_view text) {
  return from_text<std::vector<std::string>>(text, [](JsonTextReader& r, auto& out) { return read_typed(r, out); });
}

Result<MonitorSettings> parse_monitor_settings(std::string_view text) {
  return from_text<MonitorSettings>(text, [](JsonTextReader& r, auto& out) { return read_record(r, out); });
}

Result<std::vector<Json>> parse_json_array(std::string_view text) {
  return from_text<std::vector<Json>>(text, [](JsonTextReader& r, auto& out) { return read_value_list(r, out); });
}

Result<ApiError> parse_api_error(std::string_view text) {
  return from_text<ApiError>(text, [](JsonTextReader& r, auto& out) { return read_record(r, out); });
}

Result<Json> parse_json_text(std::string_view text) {
  return from_text<Json>(text, [](JsonTextReader& r, Json& out) { return r.read_value(out); });
}

}  // namespace tessaline
