// The end of every session at once, when the open profile closes.
#include "ssh_manager/connection_worker.hpp"
#include "ssh_manager/ssh_manager.hpp"

namespace tessaline::ssh {

asio::awaitable<void> end_all_sessions(App& app, SshState& state) {
  for (const auto& id : co_await map_keys(state.sessions)) co_await teardown_session(app, state, id);
  // Dropping the senders ends the terminal readers.
  co_await map_take_all(state.terminal_inputs);
  co_await map_take_all(state.terminal_resizers);
  // Waiting prompts are answered once their map is released.
  auto host_key_prompts = co_await map_take_all(state.fingerprint_prompts);
  for (auto& [id, sender] : host_key_prompts) {
    if (sender) sender->send(false);
  }
  auto kbi_prompts = co_await map_take_all(state.kbi_prompts);
  for (auto& [id, sender] : kbi_prompts) {
    if (sender) sender->send(std::nullopt);
  }
  // What a session left behind without being in `sessions` (a connect still under way, a companion
  // whose primary is gone) goes too.
  co_await map_take_all(state.tunnels);
  co_await map_take_all(state.forwarded_targets);
  co_await map_take_all(state.session_tunnels);
  co_await map_take_all(state.sftp_clients);
  co_await map_take_all(state.sessions);
  co_await map_take_all(state.jump_handles);
}

}  // namespace tessaline::ssh
