// One poll task per monitored server: each cycle looks for its stop and its pause flag, makes or
// reuses the monitor connection, runs the probe, reports a sample or a failure, counts failures
// into outages and recoveries, and waits for the next cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/monitor_probe.hpp"
#include "monitor/monitor_probe_output.hpp"
#include "monitor/monitor_registry.hpp"
#include "ssh_manager/connect_target.hpp"
#include "ssh_manager/ssh_manager.hpp"
#include "vault/vault.hpp"

namespace tessaline::monitor {

inline constexpr std::chrono::seconds kPausedCheckInterval{1};
inline constexpr std::chrono::seconds kBackoffStart{2};
inline constexpr std::chrono::seconds kBackoffMax{60};
// The probe's output is capped by its one reader: a custom command that prints without end must
// not fill memory.
inline constexpr std::size_t kMaxProbeOutputBytes = kMonitorProbeLimits.max_bytes;
inline constexpr std::size_t kProbeBufferStart = 4'096;

// What a poll task keeps for its life.
struct PollInputs {
  App* app = nullptr;
  std::shared_ptr<MonitorEntry> entry;
  std::shared_ptr<vault::ConnectionLock> conn;
  std::shared_ptr<MonitorSettingsState> settings;
  std::string node_name;
  ssh::ConnectTarget params;
  StopReceiver stop;
};

// Replaces any entry of the id (firing its stop), inserts a fresh one and starts its task.
asio::awaitable<void> monitor_start_node(App& app, MonitorMap& map, const std::shared_ptr<vault::ConnectionLock>& conn,
                                         const std::shared_ptr<MonitorSettingsState>& settings, std::int32_t node_id,
                                         const std::string& node_name, const ssh::ConnectTarget& params,
                                         const std::vector<std::string>& enabled_metrics,
                                         const std::vector<CustomMetric>& custom_metrics, bool paused);

asio::awaitable<void> monitor_poll_loop(std::shared_ptr<PollInputs> in);

// Runs the probe once on the connection: the reading, or "open session: ...", "exec: ...",
// "probe script timed out" or the output-size failure.
asio::awaitable<std::expected<ProbeReading, std::string>> run_monitor_probe(ssh::SshConnection& conn,
                                                                            const std::vector<CustomMetric>& customs,
                                                                            std::uint64_t poll_timeout_secs);

asio::awaitable<void> emit_monitor_outage(App& app, MonitorEntry& entry, const std::string& node_name,
                                          const std::string& error, std::uint32_t threshold, bool notify, bool beep);
asio::awaitable<void> emit_monitor_recovered(App& app, MonitorEntry& entry, const std::string& node_name, bool notify,
                                             bool reported);

}  // namespace tessaline::monitor
