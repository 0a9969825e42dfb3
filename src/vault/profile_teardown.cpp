#include "vault/profile_teardown.hpp"

#include "lib/map_snapshots.hpp"
#include "ssh_manager/session_dependents.hpp"

namespace tessaline::vault {

asio::awaitable<void> monitor_stop_all(monitor::MonitorMap& monitors) {
  // A poll task ends when its entry leaves the map: the map's reference is the task's licence.
  std::map<std::int32_t, std::shared_ptr<monitor::MonitorEntry>> stopped;
  {
    auto m = co_await monitors.entries.lock();
    stopped.swap(*m);
  }
  co_return;
}

asio::awaitable<void> tear_down_profile_sessions(App& app, ssh::SshState& ssh, monitor::MonitorMap& monitors) {
  co_await monitor_stop_all(monitors);
  {
    auto m = co_await monitors.entries.lock();
    m->clear();
  }
  auto ids = co_await ssh::map_keys(ssh.sessions);
  for (const auto& id : ids) {
    co_await ssh::stop_session_tunnels(app, id);
    co_await ssh::map_erase(ssh.forwarded_targets, id);
    co_await ssh::map_erase(ssh.sftp_clients, id);
    co_await ssh::map_erase(ssh.sessions, id);
    ssh::remove_scratch_folders(id);
  }
  co_await ssh::map_take_all(ssh.terminal_inputs);
  co_await ssh::map_take_all(ssh.terminal_resizers);
  // Waiting prompts are answered once their map is released: a host key as rejected, a
  // keyboard-interactive prompt as cancelled.
  auto host_key_prompts = co_await ssh::map_take_all(ssh.fingerprint_prompts);
  for (auto& sender : drain_waiters(host_key_prompts)) {
    if (sender) sender->send(false);
  }
  auto kbi_prompts = co_await ssh::map_take_all(ssh.kbi_prompts);
  for (auto& sender : drain_waiters(kbi_prompts)) {
    if (sender) sender->send(std::nullopt);
  }
  co_await ssh::map_take_all(ssh.tunnels);
  co_await ssh::map_take_all(ssh.forwarded_targets);
  co_await ssh::map_take_all(ssh.sftp_clients);
  co_await ssh::map_take_all(ssh.sessions);
  co_await ssh::map_take_all(ssh.jump_handles);
  co_await ssh::map_take_all(ssh.fingerprint_prompts);
  co_await ssh::map_take_all(ssh.kbi_prompts);
}

}  // namespace tessaline::vault
