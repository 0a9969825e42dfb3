#include "vault/profile_teardown.hpp"

#include "ssh_manager/session_dependents.hpp"

namespace tessaline::vault {

namespace {

template <class V>
asio::awaitable<void> erase_key(ssh::SharedMap<V>& map, const std::string& key) {
  std::optional<V> dropped;
  {
    auto m = co_await map->lock();
    auto it = m->find(key);
    if (it != m->end()) {
      dropped = std::move(it->second);
      m->erase(it);
    }
  }
  // The entry ends outside the lock.
  co_return;
}

template <class V>
asio::awaitable<void> clear_map(ssh::SharedMap<V>& map) {
  std::map<std::string, V> dropped;
  {
    auto m = co_await map->lock();
    dropped.swap(*m);
  }
  co_return;
}

}  // namespace

asio::awaitable<void> monitor_stop_all(monitor::MonitorMap& monitors) {
  // A poll task ends when its entry leaves the map: the map's reference is the task's licence.
  std::map<std::int32_t, std::shared_ptr<monitor::MonitorEntry>> stopped;
  {
    auto m = co_await monitors.entries.lock();
    stopped.swap(*m);
  }
  co_return;
}

asio::awaitable<std::vector<std::shared_ptr<OneShotSender<bool>>>> drain_host_key_waiters(ssh::SshState& ssh) {
  std::map<std::string, std::shared_ptr<OneShotSender<bool>>> old;
  {
    auto m = co_await ssh.fingerprint_prompts->lock();
    old.swap(*m);
  }
  std::vector<std::shared_ptr<OneShotSender<bool>>> out;
  for (auto& [nonce, sender] : old) out.push_back(std::move(sender));
  co_return out;
}

asio::awaitable<std::vector<std::shared_ptr<OneShotSender<ssh::KbiAnswer>>>> drain_kbi_waiters(ssh::SshState& ssh) {
  std::map<std::string, std::shared_ptr<OneShotSender<ssh::KbiAnswer>>> old;
  {
    auto m = co_await ssh.kbi_prompts->lock();
    old.swap(*m);
  }
  std::vector<std::shared_ptr<OneShotSender<ssh::KbiAnswer>>> out;
  for (auto& [nonce, sender] : old) out.push_back(std::move(sender));
  co_return out;
}

asio::awaitable<void> tear_down_profile_sessions(App& app, ssh::SshState& ssh, monitor::MonitorMap& monitors) {
  co_await monitor_stop_all(monitors);
  {
    auto m = co_await monitors.entries.lock();
    m->clear();
  }
  auto ids = co_await collect_map_keys(ssh.sessions);
  for (const auto& id : ids) {
    co_await ssh::stop_session_tunnels(app, id);
    co_await erase_key(ssh.forwarded_targets, id);
    co_await erase_key(ssh.sftp_clients, id);
    co_await erase_key(ssh.sessions, id);
    ssh::remove_scratch_folders(id);
  }
  co_await clear_map(ssh.terminal_inputs);
  co_await clear_map(ssh.terminal_resizers);
  auto host_key_waiters = co_await drain_host_key_waiters(ssh);
  for (auto& sender : host_key_waiters) {
    if (sender) sender->send(false);
  }
  auto kbi_waiters = co_await drain_kbi_waiters(ssh);
  for (auto& sender : kbi_waiters) {
    if (sender) sender->send(std::nullopt);
  }
  co_await clear_map(ssh.tunnels);
  co_await clear_map(ssh.forwarded_targets);
  co_await clear_map(ssh.sftp_clients);
  co_await clear_map(ssh.sessions);
  co_await clear_map(ssh.jump_handles);
  co_await clear_map(ssh.fingerprint_prompts);
  co_await clear_map(ssh.kbi_prompts);
}

}  // namespace tessaline::vault
