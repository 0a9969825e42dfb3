// What connect_session hands to the connection worker.
#pragma once

#include "ssh_manager/connection_worker.hpp"
#include "ssh_manager/session_id.hpp"

namespace tessaline::ssh {

struct WorkerInputs {
  App* app = nullptr;
  std::string session_id;
  // As the request asked, whatever the id's form; only a primary session asks the user for
  // keyboard-interactive codes for its target.
  SessionRole role = SessionRole::primary;
  bool starts_saved_tunnels = false;
  std::uint64_t generation = 0;
  std::string nonce;
  OneShotReceiver<bool> answer;  // the host-key verdict, sent through fingerprint_prompts[nonce]
  ConnectTarget target;
  std::optional<std::string> custom_password;
  std::shared_ptr<std::atomic<std::uint8_t>> verdict;
  std::shared_ptr<SshState> state;
  std::shared_ptr<ForwardTargets> forward_targets;  // the table stored for the id by the connect
  std::shared_ptr<ConnectionStore> store;           // null for a quick connection without a profile
  ConnectLimits limits;
};

asio::awaitable<void> connection_worker(WorkerInputs inputs);

}  // namespace tessaline::ssh
