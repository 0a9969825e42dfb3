// Client CPU time of the server monitor on the loopback sshd: per probe run over one kept
// connection, and per poll cycle of 100 monitored servers (one poll task and connection each,
// polled every second through the real commands). CPU time is this process's, all threads.
//
//   bench_monitor [probe_runs] [window_secs]
//
// Starts its own sshd on 127.0.0.1 and needs root for the test user, like the SSH tests.

#include <time.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "monitor/monitor_connection.hpp"
#include "monitor/monitor_poll.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"
#include "vault/vault.hpp"

namespace {

using namespace tessaline;
using namespace tessaline::test;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultProbeRuns = 200;
constexpr int kDefaultWindowSecs = 20;
constexpr int kServers = 100;
constexpr auto kWarmUpLimit = std::chrono::seconds(180);

double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::size_t samples_of(RecordingEvents& events, std::set<std::string>* nodes) {
  std::lock_guard lock(events.mutex);
  std::size_t n = 0;
  for (const auto& [name, payload] : events.events) {
    if (!name.starts_with("monitor-sample-")) continue;
    ++n;
    if (nodes) nodes->insert(name);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int probe_runs = argc > 1 ? std::atoi(argv[1]) : kDefaultProbeRuns;
  const int window_secs = argc > 2 ? std::atoi(argv[2]) : kDefaultWindowSecs;
  SshdServer sshd;
  TestApp app;
  if (!app.call("create_profile", Json{{"name", "bench"}, {"password", "monitor-bench-pass"}})) return 1;
  auto port = sshd.port();
  std::string fp = app.run([port]() -> asio::awaitable<std::string> {
    auto fd = co_await ssh::open_direct_route("127.0.0.1", port);
    if (!fd) co_return std::string();
    auto conn = co_await ssh::SshConnection::connect(*fd, ssh::ssh_client_config(), "127.0.0.1", port,
                                                     std::chrono::milliseconds(15'000));
    co_return conn ? ssh::host_key_fingerprint((*conn)->host_key()) : std::string();
  }());
  auto db = app.app.state<vault::DbState>();
  {
    auto g = db->conn->lock();
    (void)(**g)->execute("INSERT INTO known_hosts (host, port, fingerprint) VALUES ('127.0.0.1', ?1, ?2)",
                         static_cast<std::int64_t>(port), fp);
    for (int id = 1; id <= kServers; ++id) {
      (void)(**g)->execute(
          "INSERT INTO servers (id, name, host, port, auth_type, username, password) "
          "VALUES (?1, ?2, '127.0.0.1', ?3, 'custom_pass', ?4, ?5)",
          static_cast<std::int64_t>(id), "server-" + std::to_string(id), static_cast<std::int64_t>(port), sshd.user(),
          sshd.password());
    }
  }

  // One connection, probe after probe: the client's cost of one poll.
  ssh::ConnectionParams params;
  params.host = "127.0.0.1";
  params.port = port;
  params.username = sshd.user();
  params.password = sshd.password();
  auto conn_handle = db->conn;
  auto per_probe = app.run([&]() -> asio::awaitable<std::pair<double, double>> {
    auto c = co_await monitor::connect_monitor_session(params, 10, conn_handle);
    if (!c) co_return std::pair{-1.0, -1.0};
    const std::vector<monitor::CustomMetric> none;
    (void)co_await monitor::run_monitor_probe(**c, none, 10);
    double cpu0 = process_cpu_seconds();
    auto t0 = Clock::now();
    for (int i = 0; i < probe_runs; ++i) (void)co_await monitor::run_monitor_probe(**c, none, 10);
    double cpu = process_cpu_seconds() - cpu0;
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    co_return std::pair{cpu / probe_runs, wall / probe_runs};
  }());
  std::printf("per poll (one kept connection, %d probes): client CPU %.3f ms, wall %.3f ms\n", probe_runs,
              per_probe.first * 1e3, per_probe.second * 1e3);

  // 100 servers, each with its own poll task and connection, polled every second.
  for (int id = 1; id <= kServers; ++id) (void)app.call("monitor_add", Json{{"nodeId", id}});
  (void)app.call("monitor_set_settings", Json{{"newSettings",
                                               {{"interval_secs", 1},
                                                {"connect_timeout_secs", 30},
                                                {"poll_timeout_secs", 30},
                                                {"outage_threshold", 100},
                                                {"notify_on_outage", false}}}});
  if (!app.call("monitor_resume_all", Json::object())) return 1;
  auto warm_deadline = Clock::now() + kWarmUpLimit;
  std::set<std::string> seen;
  while (Clock::now() < warm_deadline) {
    seen.clear();
    samples_of(app.events, &seen);
    if (seen.size() == static_cast<std::size_t>(kServers)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (seen.size() != static_cast<std::size_t>(kServers)) {
    std::printf("only %zu of %d servers produced samples\n", seen.size(), kServers);
    return 1;
  }
  std::size_t s0 = samples_of(app.events, nullptr);
  double cpu0 = process_cpu_seconds();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(window_secs));
  double cpu = process_cpu_seconds() - cpu0;
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::size_t samples = samples_of(app.events, nullptr) - s0;
  double cycles = static_cast<double>(samples) / kServers;
  std::printf(
      "%d servers, %.1f s: %zu samples; client CPU %.1f ms per cycle of %d servers, %.3f ms per poll, "
      "%.1f%% of one core\n",
      kServers, wall, samples, cpu / cycles * 1e3, kServers, cpu / static_cast<double>(samples) * 1e3,
      cpu / wall * 100.0);
  (void)app.call("monitor_pause_all", Json::object());
  return 0;
}
