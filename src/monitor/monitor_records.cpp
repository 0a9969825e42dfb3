#include "monitor/monitor_records.hpp"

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
      .end();
}

}  // namespace tessaline::monitor
