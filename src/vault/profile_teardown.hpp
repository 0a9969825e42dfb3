// Ending what belongs to an open profile when it is locked: monitors, the sessions' tunnels and
// companion clients, scratch folders, terminals and prompts that still wait for the user.
#pragma once

#include <string>
#include <vector>

#include "lib/app.hpp"
#include "monitor/monitor.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::vault {

// Tells every monitored server's poll task to stop and drops the entries.
asio::awaitable<void> monitor_stop_all(monitor::MonitorMap& monitors);

template <class V>
asio::awaitable<std::vector<std::string>> collect_map_keys(ssh::SharedMap<V>& map) {
  auto m = co_await map->lock();
  std::vector<std::string> keys;
  keys.reserve(m->size());
  for (const auto& [k, v] : *m) keys.push_back(k);
  co_return keys;
}

// Empties a prompt map under its lock and hands back the waiting senders, to be answered with
// no lock held.
asio::awaitable<std::vector<std::shared_ptr<OneShotSender<bool>>>> drain_host_key_waiters(ssh::SshState& ssh);
asio::awaitable<std::vector<std::shared_ptr<OneShotSender<ssh::KbiAnswer>>>> drain_kbi_waiters(ssh::SshState& ssh);

// Steps 2 to 7 of closing a profile: everything but the save and the clearing of DbState.
asio::awaitable<void> tear_down_profile_sessions(App& app, ssh::SshState& ssh, monitor::MonitorMap& monitors);

}  // namespace tessaline::vault
