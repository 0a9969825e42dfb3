// Stopping monitors: a poll task watches its map entry and ends at its next turn once the entry is
// gone, so stopping is taking the entry out. References are dropped outside the map's lock.
#include "monitor/monitor.hpp"

namespace tessaline::monitor {

asio::awaitable<void> stop_server_monitor(App& app, std::int32_t server_id) {
  auto map = app.states().find<MonitorMap>();
  if (!map) co_return;
  std::shared_ptr<MonitorEntry> entry;
  {
    auto entries = co_await map->entries.lock();
    auto it = entries->find(server_id);
    if (it == entries->end()) co_return;
    entry = std::move(it->second);
    entries->erase(it);
  }
  entry.reset();
}

asio::awaitable<void> stop_all_monitors(App& app) {
  auto map = app.states().find<MonitorMap>();
  if (!map) co_return;
  std::map<std::int32_t, std::shared_ptr<MonitorEntry>> stopped;
  {
    auto entries = co_await map->entries.lock();
    stopped.swap(*entries);
  }
}

}  // namespace tessaline::monitor
