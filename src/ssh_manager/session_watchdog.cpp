#include "ssh_manager/session_watchdog.hpp"

#include "ssh_manager/connection_worker.hpp"
#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::ssh {

namespace {

asio::awaitable<std::uint64_t> current_generation(SshState& state, const std::string& id) {
  auto gens = co_await state.session_generations->lock();
  auto it = gens->find(id);
  co_return it == gens->end() ? 0 : it->second;
}

asio::awaitable<std::shared_ptr<SshConnection>> registered(SshState& state, const std::string& id) {
  auto m = co_await state.sessions->lock();
  auto it = m->find(id);
  co_return it == m->end() ? nullptr : it->second;
}

// True when the server confirmed a new session channel within the limit; the channel is closed
// again at once.
asio::awaitable<bool> probe(SshConnection& conn, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await (conn.open_session() || sleep_for(limit));
  if (r.index() != 0) co_return false;
  auto& opened = std::get<0>(r);
  if (!opened) co_return false;
  (*opened)->close();
  co_return true;
}

asio::awaitable<void> retry_saved_tunnels_task(App& app, std::string id, std::uint64_t generation,
                                               std::shared_ptr<SshConnection> conn,
                                               std::shared_ptr<ForwardTargets> targets, std::vector<TunnelSpec> specs) {
  auto start = session_dependents().start_saved_tunnels;
  if (!start) co_return;
  std::string generation_id = id;
  co_await start(app, std::move(id), std::move(generation_id), generation, std::move(conn), std::move(targets),
                 std::move(specs));
}

// The loss: only while the id still holds this very connection under the watchdog's generation.
asio::awaitable<void> handle_loss(WatchdogInputs& in, const std::shared_ptr<SshConnection>& watched) {
  SshState& state = *in.state;
  const std::string& id = in.session_id;
  if (co_await current_generation(state, id) != in.generation) co_return;
  std::shared_ptr<SshConnection> removed;
  {
    auto m = co_await state.sessions->lock();
    auto it = m->find(id);
    if (it == m->end() || it->second != watched) co_return;
    removed = std::move(it->second);
    m->erase(it);
  }
  std::shared_ptr<SftpClient> client;
  {
    auto m = co_await state.sftp_clients->lock();
    if (auto it = m->find(id); it != m->end()) {
      client = std::move(it->second);
      m->erase(it);
    }
  }
  co_await stop_session_tunnels(*in.app, id);
  if (id.ends_with("::fwd")) co_await stop_session_tunnels(*in.app, base_session_id(id));
  if (id.ends_with("::sftp")) {
    auto m = co_await state.sftp_clients->lock();
    m->erase(base_session_id(id));
  }
  co_await stop_session_mirrors(*in.app, id);
  in.app->emit_noexcept("session-disconnected-" + id, R"({"reason":"Connection lost"})");
}

}  // namespace

asio::awaitable<void> session_watchdog(WatchdogInputs in) {
  const std::string& id = in.session_id;
  const bool companion = id.find("::") != std::string::npos;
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
      co_await handle_loss(in, conn);
      co_return;
    }
    if (probe_every > 0 && tick % probe_every == 0) {
      if (co_await probe(*conn, in.timing.probe_limit)) {
        failures = 0;
      } else {
        ++failures;
        if (failures >= 2) {
          co_await handle_loss(in, conn);
          co_return;
        }
        // The very next tick probes again.
        tick = probe_every - 1;
      }
    }
    if (!companion && in.timing.tunnel_retry_every > 0 && tick % in.timing.tunnel_retry_every == 0) {
      std::vector<TunnelSpec> specs;
      {
        auto lists = co_await in.state->session_tunnels->lock();
        if (auto it = lists->find(id); it != lists->end()) specs = it->second;
      }
      if (!specs.empty()) {
        in.app->runtime().spawn(retry_saved_tunnels_task(*in.app, id, in.generation, conn, in.forward_targets,
                                                         std::move(specs)));
      }
    }
  }
}

void spawn_session_watchdog(WatchdogInputs inputs) {
  App* app = inputs.app;
  app->runtime().spawn(session_watchdog(std::move(inputs)));
}

}  // namespace tessaline::ssh
