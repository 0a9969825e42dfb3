#include "ssh_manager/session_watchdog.hpp"

#include "lib/own_strand.hpp"
#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/session_id.hpp"
#include "ssh_manager/session_teardown.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::ssh {

namespace {

asio::awaitable<std::shared_ptr<SshConnection>> registered(SshState& state, const std::string& id) {
  auto m = co_await lock_now_or_wait(state.sessions);
  auto it = m->find(id);
  co_return it == m->end() ? nullptr : it->second;
}

// True when the server answered within the limit. The proof asks for no channel: a server that
// allows one session channel per connection (and has it in use by a terminal) refuses a new one
// although it is alive, and some servers drop a connection whose only channel is closed.
asio::awaitable<bool> probe(SshConnection& conn, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await run_on_own_strand(conn.hear_from_server() || sleep_for(limit));
  co_return r.index() == 0 && std::get<0>(r).has_value();
}

}  // namespace

asio::awaitable<void> session_watchdog(WatchdogInputs in) {
  const std::string& id = in.session_id;
  const bool companion = !SessionId(id).is_primary();
  const std::uint32_t probe_every = companion ? in.timing.companion_probe_every : in.timing.primary_probe_every;
  std::uint32_t tick = 0;
  std::uint8_t failures = 0;
  for (;;) {
    co_await sleep_for(in.timing.tick);
    ++tick;
    if (co_await current_generation(*in.state, id) != in.generation) co_return;
    auto conn = co_await registered(*in.state, id);
    if (!conn) co_return;
    if (!conn->is_alive()) {
      co_await end_lost_connection(*in.app, *in.state, SessionId(id), in.generation, conn);
      co_return;
    }
    if (probe_every > 0 && tick % probe_every == 0) {
      if (co_await probe(*conn, in.timing.probe_limit)) {
        failures = 0;
      } else {
        ++failures;
        if (failures >= 2) {
          co_await end_lost_connection(*in.app, *in.state, SessionId(id), in.generation, conn);
          co_return;
        }
        // The very next tick probes again.
        tick = probe_every - 1;
      }
    }
    if (!companion && in.timing.tunnel_retry_every > 0 && tick % in.timing.tunnel_retry_every == 0) {
      co_await retry_working_list(*in.app, id, in.generation, conn, in.forward_targets);
    }
  }
}

void spawn_session_watchdog(WatchdogInputs inputs) {
  App* app = inputs.app;
  app->runtime().spawn(session_watchdog(std::move(inputs)));
}

}  // namespace tessaline::ssh
