/*
 * Builds the connection registry's maps, each with its own lock on the given executor, and keeps
 * the per-id counter that tells an older connection attempt from a newer one.
 */
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

SshState::SshState(asio::any_io_executor ex)
    : fingerprint_prompts(make_shared_locked<std::map<std::string, std::shared_ptr<OneShotSender<bool>>>>(ex)),
      kbi_prompts(make_shared_locked<std::map<std::string, std::shared_ptr<OneShotSender<KbiAnswer>>>>(ex)),
      sessions(make_shared_locked<std::map<std::string, std::shared_ptr<SshConnection>>>(ex)),
      jump_handles(make_shared_locked<std::map<std::string, std::shared_ptr<SshConnection>>>(ex)),
      terminal_inputs(make_shared_locked<std::map<std::string, std::shared_ptr<Channel<TerminalInput>>>>(ex)),
      terminal_resizers(make_shared_locked<std::map<std::string, std::shared_ptr<Channel<TerminalSize>>>>(ex)),
      forwarded_targets(make_shared_locked<std::map<std::string, std::shared_ptr<ForwardTargets>>>(ex)),
      transfer_cancels(make_shared_locked<std::map<std::string, std::shared_ptr<std::atomic<bool>>>>(ex)),
      session_generations(make_shared_locked<std::map<std::string, std::uint64_t>>(ex)) {}

asio::awaitable<std::uint64_t> bump_generation(SshState& s, const std::string& id) {
  // Declared outside the inner block so the number outlives the lock; stop_older then runs with
  // the map free.
  std::uint64_t raised = 0;
  {
    auto gens = co_await s.session_generations->lock();
    // operator[] inserts 0 for a new id, so the first raise gives 1, which differs from the 0 that
    // current_generation reports for an unknown id.
    raised = ++(*gens)[id];
  }
  // Such an attempt could never register its connection; it ends now instead of waiting for its
  // server to answer.
  s.attempt_stops.stop_older(id, raised);
  co_return raised;
}

asio::awaitable<std::uint64_t> current_generation(SshState& s, const std::string& id) {
  auto gens = co_await lock_now_or_wait(s.session_generations);
  // Unlike operator[], find adds no entry when the id is unknown.
  auto it = gens->find(id);
  co_return it == gens->end() ? 0 : it->second;
}

}  // namespace tessaline::ssh
