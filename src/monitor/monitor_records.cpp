#include "monitor/monitor_records.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tessaline::monitor {

void write_record(std::string& out, const CustomMetric& r) {
  JsonObjectWriter(out)
      .str("id", r.id)
      .str("name", r.name)
      .str("command", r.command)
      .str("parse", r.parse)
      .opt_str("regex", r.regex)
      .str("display", r.display)
      .opt_str("unit", r.unit)
      .end();
}

void write_record(std::string& out, const MonitorSettings& r) {
  JsonObjectWriter(out)
      .uint("interval_secs", r.interval_secs)
      .uint("connect_timeout_secs", r.connect_timeout_secs)
      .uint("poll_timeout_secs", r.poll_timeout_secs)
      .uint("outage_threshold", r.outage_threshold)
      .boolean("notify_on_outage", r.notify_on_outage)
      .boolean("beep_on_outage", r.beep_on_outage)
      .uint("beep_cooldown_secs", r.beep_cooldown_secs)
      .end();
}

void write_record(std::string& out, const MonitorNode& r) {
  JsonObjectWriter(out)
      .integer("node_id", r.node_id)
      .str("name", r.name)
      .str("host", r.host)
      .integer("port", r.port)
      .nested("enabled_metrics", record_list_of(r.enabled_metrics))
      .nested("custom_metrics", record_list_of(r.custom_metrics))
      .boolean("paused", r.paused)
      .boolean("connected", r.connected)
      .opt_str("last_error", r.last_error)
      .opt_uint("last_sample_ts", r.last_sample_ts)
      .opt_uint("outage_since_ms", r.outage_since_ms)
      .end();
}

void write_record(std::string& out, const MonitorStatus& r) {
  JsonObjectWriter(out)
      .integer("node_id", r.node_id)
      .nested("enabled_metrics", record_list_of(r.enabled_metrics))
      .nested("custom_metrics", record_list_of(r.custom_metrics))
      .boolean("paused", r.paused)
      .boolean("connected", r.connected)
      .opt_str("last_error", r.last_error)
      .opt_uint("last_sample_ts", r.last_sample_ts)
      .uint("consecutive_failures", r.consecutive_failures)
      .opt_uint("outage_since_ms", r.outage_since_ms)
      .end();
}

namespace {

void append_json_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += nlohmann::json(v).dump();
}

// A JSON object of the map's entries, each value written by `write_value`.
template <class Value, class WriteValue>
void write_map(std::string& out, const std::unordered_map<std::string, Value>& m, WriteValue write_value) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, k);
    out += ':';
    write_value(out, v);
  }
  out += '}';
}

void write_number_map(std::string& out, const std::unordered_map<std::string, double>& m) {
  write_map(out, m, append_json_number);
}

void write_text_map(std::string& out, const std::unordered_map<std::string, std::string>& m) {
  write_map(out, m, [](std::string& o, const std::string& v) { append_json_string(o, v); });
}

}  // namespace

void write_record(std::string& out, const MonitorSample& r) {
  JsonObjectWriter(out)
      .integer("node_id", r.node_id)
      .uint("ts", r.ts)
      .nested("values", [&](std::string& o) { write_number_map(o, r.values); })
      .nested("errors", [&](std::string& o) { write_text_map(o, r.errors); })
      .nested("texts", [&](std::string& o) { write_text_map(o, r.texts); })
      .end();
}

}  // namespace tessaline::monitor
