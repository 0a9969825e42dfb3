#include "monitor/monitor_storage.hpp"

#include <algorithm>

#include "lib/record_readers.hpp"
#include "lib/unicode_space.hpp"
#include "monitor/monitor_record_readers.hpp"

namespace tessaline::monitor {

namespace {

constexpr const char* kReadConfigSql =
    "SELECT enabled_metrics, custom_metrics, paused FROM monitor_configs WHERE node_id = ?1";
constexpr const char* kUpsertConfigSql =
    "INSERT INTO monitor_configs (node_id, enabled_metrics, custom_metrics, paused) VALUES (?1, ?2, ?3, ?4)\n"
    "         ON CONFLICT(node_id) DO UPDATE SET enabled_metrics=excluded.enabled_metrics, "
    "custom_metrics=excluded.custom_metrics, paused=excluded.paused";
constexpr const char* kLoadSettingsSql = "SELECT json FROM monitor_settings WHERE id = 1";
constexpr const char* kStoreSettingsSql =
    "INSERT INTO monitor_settings (id, json) VALUES (1, ?1)\n"
    "             ON CONFLICT(id) DO UPDATE SET json = excluded.json";
constexpr const char* kNodeNameSql = "SELECT name FROM servers WHERE id = ?1";

constexpr std::uint64_t kMinIntervalSecs = 1;
constexpr std::uint64_t kMaxIntervalSecs = 600;
constexpr std::uint64_t kMinTimeoutSecs = 2;
constexpr std::uint64_t kMaxTimeoutSecs = 120;
constexpr std::uint32_t kMinOutageThreshold = 1;
constexpr std::uint32_t kMaxOutageThreshold = 100;
constexpr std::uint32_t kMaxBeepCooldownSecs = 600;

}  // namespace

std::vector<std::string> default_enabled_metrics() { return {"cpu", "mem", "disk", "load"}; }

MonitorSettings clamp_monitor_settings(MonitorSettings s) {
  s.interval_secs = std::clamp(s.interval_secs, kMinIntervalSecs, kMaxIntervalSecs);
  s.connect_timeout_secs = std::clamp(s.connect_timeout_secs, kMinTimeoutSecs, kMaxTimeoutSecs);
  s.poll_timeout_secs = std::clamp(s.poll_timeout_secs, kMinTimeoutSecs, kMaxTimeoutSecs);
  s.outage_threshold = std::clamp(s.outage_threshold, kMinOutageThreshold, kMaxOutageThreshold);
  s.beep_cooldown_secs = std::min(s.beep_cooldown_secs, kMaxBeepCooldownSecs);
  return s;
}

std::optional<MonitorConfig> read_monitor_config(vault::Database& db, std::int32_t node_id) {
  auto st = db.prepare(kReadConfigSql);
  if (!st || !st->bind(1, static_cast<std::int64_t>(node_id))) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  if (st->column_type(0) != SQLITE_TEXT) return std::nullopt;
  auto enabled_text = st->column_text(0);
  if (!enabled_text) return std::nullopt;
  MonitorConfig c;
  c.enabled_metrics = parse_string_list(*enabled_text).value_or(default_enabled_metrics());
  std::string customs_text = "[]";
  if (st->column_type(1) == SQLITE_TEXT) {
    if (auto t = st->column_text(1)) customs_text = std::move(*t);
  }
  c.custom_metrics = parse_custom_metrics(customs_text).value_or(std::vector<CustomMetric>{});
  if (st->column_type(2) != SQLITE_INTEGER) return std::nullopt;
  auto paused = st->column_int64(2);
  if (!paused || *paused < INT32_MIN || *paused > INT32_MAX) return std::nullopt;
  c.paused = *paused != 0;
  return c;
}

std::expected<void, std::string> upsert_monitor_config(vault::Database& db, std::int32_t node_id,
                                                       const std::vector<std::string>& enabled_metrics,
                                                       const std::vector<CustomMetric>& custom_metrics, bool paused) {
  std::string enabled;
  write_record_list(enabled, enabled_metrics);
  std::string customs;
  write_record_list(customs, custom_metrics);
  auto r = db.execute(kUpsertConfigSql, static_cast<std::int64_t>(node_id), enabled, customs,
                      static_cast<std::int64_t>(paused ? 1 : 0));
  if (!r) return std::unexpected(r.error());
  return {};
}

MonitorSettings load_monitor_settings(vault::Database& db) {
  auto st = db.prepare(kLoadSettingsSql);
  if (!st) return MonitorSettings{};
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return MonitorSettings{};
  auto text = st->column_text(0);
  if (!text) return MonitorSettings{};
  auto parsed = parse_monitor_settings(*text);
  if (!parsed) return MonitorSettings{};
  return clamp_monitor_settings(*parsed);
}

std::expected<void, std::string> store_monitor_settings(vault::Database& db, const MonitorSettings& s) {
  auto r = db.execute(kStoreSettingsSql, record_json(s));
  if (!r) return std::unexpected(r.error());
  return {};
}

std::string lookup_node_name(vault::Database& db, std::int32_t node_id) {
  std::string fallback = "node-" + std::to_string(node_id);
  auto st = db.prepare(kNodeNameSql);
  if (!st || !st->bind(1, static_cast<std::int64_t>(node_id))) return fallback;
  auto row = st->step();
  if (!row || !*row || st->column_type(0) != SQLITE_TEXT) return fallback;
  auto name = st->column_text(0);
  return name ? *name : fallback;
}

std::expected<ssh::Login, std::string> choose_monitor_credentials(const ssh::Login& stored) {
  std::optional<std::string> key;
  if (stored.private_key) {
    std::string_view trimmed = trim_unicode(*stored.private_key);
    if (!trimmed.empty()) key = std::string(trimmed);
  }
  std::optional<std::string> password;
  if (stored.password && !stored.password->empty()) password = stored.password;
  if (!key && !password) return std::unexpected(std::string(kNoMonitorCredential));
  return ssh::parse_login(stored.user, key, stored.passphrase, password);
}

}  // namespace tessaline::monitor
