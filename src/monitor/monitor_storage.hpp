// The monitor's stored side: one monitor_configs row per monitored server, the settings row of
// monitor_settings, the bounds every stored setting is kept within, the server name put into
// notices, and the login a monitor connection may use. The callers hold the open profile's
// connection lock for each call; nothing here takes a lock or saves.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "monitor/monitor_records.hpp"
#include "ssh_manager/connect_target.hpp"
#include "vault/vault.hpp"

namespace tessaline::monitor {

// "cpu", "mem", "disk", "load": the list a new configuration starts with.
std::vector<std::string> default_enabled_metrics();

// Brings every field into its range: interval 1..600, both time-outs 2..120, threshold 1..100,
// beep cooldown at most 600.
MonitorSettings clamp_monitor_settings(MonitorSettings s);

// The node's row, or none when there is no row or its enabled_metrics or paused column does not
// read. Broken JSON falls back: enabled metrics to the default list, custom metrics to none.
std::optional<MonitorConfig> read_monitor_config(vault::Database& db, std::int32_t node_id);

// Inserts the row or overwrites its lists and paused flag; the error is the database's own text.
std::expected<void, std::string> upsert_monitor_config(vault::Database& db, std::int32_t node_id,
                                                       const std::vector<std::string>& enabled_metrics,
                                                       const std::vector<CustomMetric>& custom_metrics, bool paused);

// The stored settings within their bounds, or the defaults when the row is missing or unreadable.
MonitorSettings load_monitor_settings(vault::Database& db);

// Writes settings row 1 (compact JSON in field order).
std::expected<void, std::string> store_monitor_settings(vault::Database& db, const MonitorSettings& s);

// The server's name, or "node-{id}" when it cannot be read.
std::string lookup_node_name(vault::Database& db, std::int32_t node_id);

inline constexpr const char* kNoMonitorCredential =
    "No credential available \u2014 vault entry has neither a key nor a password";

// The login a monitor connection uses: the stored user name, the key (trimmed, when anything but
// white space is stored, with its passphrase) and the password (when not empty).
std::expected<ssh::Login, std::string> choose_monitor_credentials(const ssh::Login& stored);

}  // namespace tessaline::monitor
