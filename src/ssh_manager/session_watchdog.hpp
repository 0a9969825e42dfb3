// The session watchdog: one task per registered connection that notices a connection that ended
// without being asked to, removes it and tells the page "session-disconnected-" with the reason
// "Connection lost".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/app.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

struct WatchdogTiming {
  std::chrono::steady_clock::duration tick = std::chrono::seconds(2);
  // How long a probe waits for the server's answer to its keep-alive request.
  std::chrono::steady_clock::duration probe_limit = std::chrono::seconds(10);
  std::uint32_t primary_probe_every = 15;    // ticks
  std::uint32_t companion_probe_every = 30;  // ticks, for a companion id
  std::uint32_t tunnel_retry_every = 30;     // ticks, primary ids only
};

struct WatchdogInputs {
  App* app = nullptr;
  std::string session_id;
  std::uint64_t generation = 0;
  std::shared_ptr<SshState> state;
  std::shared_ptr<ForwardTargets> forward_targets;  // the watched connection's table, may be null
  WatchdogTiming timing;
};

// Runs until the id's generation changes, the id leaves `sessions`, or the loss has been handled.
asio::awaitable<void> session_watchdog(WatchdogInputs inputs);
void spawn_session_watchdog(WatchdogInputs inputs);

}  // namespace tessaline::ssh
