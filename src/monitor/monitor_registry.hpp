// The live side of the monitor: one entry per server with a poll task, shared by the map and the
// task, and the steps that pause, stop, inspect and report entries.
//
// Locks: the map lock guards membership only; each field of an entry has its own lock. At most
// one of them is held at a time, except that monitor_snapshot_all keeps the map lock while it
// takes one entry lock after another; nothing waits for the map lock while holding an entry lock.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/channels.hpp"
#include "monitor/monitor.hpp"

namespace tessaline::monitor {

// The live status of one monitored server.
struct NodeStatus {
  std::optional<std::uint64_t> last_sample_ts;
  std::optional<std::uint64_t> outage_since_ms;
  std::optional<std::string> last_error;
  std::uint32_t consecutive_failures = 0;
  bool connected = false;
};

// The sending side of a poll task's stop signal. Firing it, or dropping it, closes the channel;
// the task sees either as its stop.
class StopSender {
 public:
  StopSender() = default;
  explicit StopSender(std::shared_ptr<Channel<bool>> ch) : ch_(std::move(ch)) {}
  StopSender(StopSender&&) noexcept = default;
  StopSender& operator=(StopSender&& o) noexcept {
    if (this != &o) {
      fire();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  ~StopSender() { fire(); }
  void fire() {
    if (ch_) std::exchange(ch_, nullptr)->close();
  }

 private:
  std::shared_ptr<Channel<bool>> ch_;
};

class StopReceiver {
 public:
  StopReceiver() = default;
  explicit StopReceiver(std::shared_ptr<Channel<bool>> ch) : ch_(std::move(ch)) {}
  bool fired() const { return !ch_ || !ch_->is_open(); }
  // Waits `limit` or until the stop fires; true when it fired.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration limit);

 private:
  asio::awaitable<void> wait();
  std::shared_ptr<Channel<bool>> ch_;
};

std::pair<StopSender, StopReceiver> make_stop_signal(asio::any_io_executor ex);

struct MonitorEntry {
  MonitorEntry(asio::any_io_executor ex, std::int32_t id, std::vector<std::string> enabled,
               std::vector<CustomMetric> customs, bool paused_flag, StopSender stop_sender)
      : node_id(id),
        enabled_metrics(ex, std::move(enabled)),
        custom_metrics(ex, std::move(customs)),
        paused(ex, paused_flag),
        status(ex),
        stop(ex, std::optional<StopSender>(std::move(stop_sender))) {}

  const std::int32_t node_id;
  AsyncLocked<std::vector<std::string>> enabled_metrics;
  AsyncLocked<std::vector<CustomMetric>> custom_metrics;
  AsyncLocked<bool> paused;
  AsyncLocked<NodeStatus> status;
  AsyncLocked<std::optional<StopSender>> stop;
};

// "Node {id} is not being monitored" when the map has no entry for the id.
asio::awaitable<std::expected<void, std::string>> monitor_set_paused(MonitorMap& map, std::int32_t node_id,
                                                                     bool paused);
asio::awaitable<MonitorStatus> monitor_snapshot(MonitorEntry& entry);
asio::awaitable<std::vector<MonitorStatus>> monitor_snapshot_all(MonitorMap& map);
// Takes the entry out of the map, fires its stop and marks it paused; an absent id is no error.
asio::awaitable<void> monitor_remove_node(MonitorMap& map, std::int32_t node_id);
// Marks every entry paused; no entry leaves the map and no task ends.
asio::awaitable<void> monitor_stop_all(MonitorMap& map);
// Takes every entry out of the map and fires every stop: nothing of a closed profile (hosts,
// logins, decrypted secrets) stays with a task that could be resumed in another profile.
asio::awaitable<void> monitor_remove_all(MonitorMap& map);
// Records that the server is not connected (with the error, if any) and tells the page, unless
// that is already its state.
asio::awaitable<void> emit_monitor_status(App& app, MonitorEntry& entry, const std::optional<std::string>& error);
// Replace a running entry's lists; nothing happens without an entry.
asio::awaitable<void> monitor_update_metrics(MonitorMap& map, std::int32_t node_id,
                                             const std::vector<std::string>& metrics);
asio::awaitable<void> monitor_update_custom_metrics(MonitorMap& map, std::int32_t node_id,
                                                    const std::vector<CustomMetric>& customs);

// The "monitor-status-" event of the entry's snapshot, sent as it is.
asio::awaitable<void> send_monitor_status(App& app, MonitorEntry& entry);

}  // namespace tessaline::monitor
