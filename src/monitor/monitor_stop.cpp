// Stopping monitors from outside the monitor's own commands: a server or folder leaves the
// inventory, or the profile closes. Removing an entry fires its task's stop, so the task ends at
// its next wait and lets go of the server's login.
#include "monitor/monitor.hpp"
#include "monitor/monitor_registry.hpp"

namespace tessaline::monitor {

asio::awaitable<void> stop_server_monitor(App& app, std::int32_t server_id) {
  auto map = app.states().find<MonitorMap>();
  if (!map) co_return;
  co_await monitor_remove_node(*map, server_id);
}

asio::awaitable<void> stop_all_monitors(App& app) {
  auto map = app.states().find<MonitorMap>();
  if (!map) co_return;
  co_await monitor_remove_all(*map);
}

}  // namespace tessaline::monitor
