#include "monitor/monitor_registry.hpp"

#include "lib/own_strand.hpp"
#include "monitor/monitor_snapshots.hpp"

namespace tessaline::monitor {

asio::awaitable<void> StopReceiver::wait() {
  if (fired()) co_return;
  // Nothing is ever sent: the channel closes when the stop fires or its sender goes.
  auto [ec, v] = co_await ch_->async_receive(use_tuple);
  (void)ec;
  (void)v;
}

asio::awaitable<bool> StopReceiver::wait_for(std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  if (fired()) co_return true;
  if (limit <= std::chrono::steady_clock::duration::zero()) co_return false;
  auto r = co_await run_on_own_strand(wait() || sleep_for(limit));
  co_return r.index() == 0 || fired();
}

std::pair<StopSender, StopReceiver> make_stop_signal(asio::any_io_executor ex) {
  auto ch = std::make_shared<Channel<bool>>(ex, 1);
  return {StopSender(ch), StopReceiver(ch)};
}

namespace {

asio::awaitable<std::shared_ptr<MonitorEntry>> find_entry(MonitorMap& map, std::int32_t node_id) {
  auto entries = co_await map.entries.lock();
  auto it = entries->find(node_id);
  co_return it == entries->end() ? nullptr : it->second;
}

asio::awaitable<void> fire_stop(MonitorEntry& entry) {
  auto stop = co_await entry.stop.lock();
  if (*stop) (*stop)->fire();
  stop->reset();
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> monitor_set_paused(MonitorMap& map, std::int32_t node_id,
                                                                     bool paused) {
  auto entry = co_await find_entry(map, node_id);
  if (!entry) co_return std::unexpected("Node " + std::to_string(node_id) + " is not being monitored");
  {
    auto p = co_await entry->paused.lock();
    *p = paused;
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<MonitorStatus> monitor_snapshot(MonitorEntry& entry) {
  MonitorStatus s;
  s.node_id = entry.node_id;
  {
    auto l = co_await entry.enabled_metrics.lock();
    s.enabled_metrics = *l;
  }
  {
    auto l = co_await entry.custom_metrics.lock();
    s.custom_metrics = *l;
  }
  {
    auto p = co_await entry.paused.lock();
    s.paused = *p;
  }
  {
    auto st = co_await entry.status.lock();
    s.last_sample_ts = st->last_sample_ts;
    s.outage_since_ms = st->outage_since_ms;
    s.last_error = st->last_error;
    s.consecutive_failures = st->consecutive_failures;
    s.connected = st->connected;
  }
  co_return s;
}

asio::awaitable<std::vector<MonitorStatus>> monitor_snapshot_all(MonitorMap& map) {
  std::vector<MonitorStatus> out;
  auto entries = co_await map.entries.lock();
  out.reserve(entries->size());
  for (const auto& [id, entry] : *entries) out.push_back(co_await monitor_snapshot(*entry));
  co_return out;
}

asio::awaitable<void> monitor_remove_node(MonitorMap& map, std::int32_t node_id) {
  std::shared_ptr<MonitorEntry> entry;
  {
    auto entries = co_await map.entries.lock();
    auto it = entries->find(node_id);
    if (it == entries->end()) co_return;
    entry = std::move(it->second);
    entries->erase(it);
  }
  co_await fire_stop(*entry);
  auto p = co_await entry->paused.lock();
  *p = true;
}

asio::awaitable<void> monitor_stop_all(MonitorMap& map) {
  std::vector<std::shared_ptr<MonitorEntry>> all;
  {
    auto entries = co_await map.entries.lock();
    all = collect_monitor_entries(*entries);
  }
  for (auto& entry : all) {
    auto p = co_await entry->paused.lock();
    *p = true;
  }
}

asio::awaitable<void> monitor_remove_all(MonitorMap& map) {
  std::map<std::int32_t, std::shared_ptr<MonitorEntry>> removed;
  {
    auto entries = co_await map.entries.lock();
    removed.swap(*entries);
  }
  for (auto& [id, entry] : removed) {
    co_await fire_stop(*entry);
    auto p = co_await entry->paused.lock();
    *p = true;
  }
}

asio::awaitable<void> send_monitor_status(App& app, MonitorEntry& entry) {
  auto snapshot = co_await monitor_snapshot(entry);
  app.emit_noexcept("monitor-status-" + std::to_string(entry.node_id), record_json(snapshot));
}

asio::awaitable<void> emit_monitor_status(App& app, MonitorEntry& entry, const std::optional<std::string>& error) {
  {
    auto st = co_await entry.status.lock();
    if (!st->connected && st->last_error == error) co_return;
  }
  {
    auto st = co_await entry.status.lock();
    st->connected = false;
    st->last_error = error;
  }
  co_await send_monitor_status(app, entry);
}

asio::awaitable<void> monitor_update_metrics(MonitorMap& map, std::int32_t node_id,
                                             const std::vector<std::string>& metrics) {
  auto entry = co_await find_entry(map, node_id);
  if (!entry) co_return;
  auto l = co_await entry->enabled_metrics.lock();
  *l = metrics;
}

asio::awaitable<void> monitor_update_custom_metrics(MonitorMap& map, std::int32_t node_id,
                                                    const std::vector<CustomMetric>& customs) {
  auto entry = co_await find_entry(map, node_id);
  if (!entry) co_return;
  auto l = co_await entry->custom_metrics.lock();
  *l = customs;
}

}  // namespace tessaline::monitor
