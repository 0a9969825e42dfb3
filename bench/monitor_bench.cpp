// Client CPU time of the server monitor on the loopback sshd: per probe run over one kept
// connection, and, at 1, 20, 50 and 100 monitored servers (one poll task and connection each,
// polled every second through the real commands), whether the 1 s interval holds: the time from
// one sample of a server to its next, as its median, 95th percentile and largest, with the
// median's ratio to the interval, and the client CPU per poll cycle. CPU time is this process's,
// all threads.
//
//   bench_monitor [probe_runs] [window_secs] [server counts...]     (defaults 200, 20, 1 20 50 100)
//
// Starts its own sshd on 127.0.0.1 and needs root for the test user, like the SSH tests.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "monitor/monitor_connection.hpp"
#include "monitor/monitor_poll.hpp"
#include "ssh_manager/host_key_check.hpp"
#include "ssh_manager/tcp_connect.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"
#include "vault/vault.hpp"

namespace {

using namespace tessaline;
using namespace tessaline::test;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultProbeRuns = 200;
constexpr int kDefaultWindowSecs = 20;
constexpr int kDefaultCounts[] = {1, 20, 50, 100};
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

// The sample times (ms) of every server from the `from`th monitor sample on.
std::map<std::string, std::vector<std::uint64_t>> sample_times(RecordingEvents& events, std::size_t from) {
  std::lock_guard lock(events.mutex);
  std::map<std::string, std::vector<std::uint64_t>> out;
  std::size_t n = 0;
  for (const auto& [name, payload] : events.events) {
    if (!name.starts_with("monitor-sample-")) continue;
    if (n++ < from) continue;
    out[name].push_back(Json::parse(payload)["ts"].get<std::uint64_t>());
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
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
  }

  // One connection, probe after probe: the client's cost of one poll.
  ssh::ConnectTarget params;
  params.host = "127.0.0.1";
  params.port = port;
  params.login.user = sshd.user();
  params.login.password = sshd.password();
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

  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
  if (counts.empty()) counts.assign(std::begin(kDefaultCounts), std::end(kDefaultCounts));
  const int most = *std::max_element(counts.begin(), counts.end());
  {
    auto g = db->conn->lock();
    for (int id = 1; id <= most; ++id) {
      (void)(**g)->execute(
          "INSERT INTO servers (id, name, host, port, auth_type, username, password) "
          "VALUES (?1, ?2, '127.0.0.1', ?3, 'custom_pass', ?4, ?5)",
          static_cast<std::int64_t>(id), "server-" + std::to_string(id), static_cast<std::int64_t>(port), sshd.user(),
          sshd.password());
    }
  }
  (void)app.call("monitor_set_settings", Json{{"newSettings",
                                               {{"interval_secs", 1},
                                                {"connect_timeout_secs", 30},
                                                {"poll_timeout_secs", 30},
                                                {"outage_threshold", 100},
                                                {"notify_on_outage", false}}}});
  int monitored = 0;
  for (int servers : counts) {
    // Servers, each with its own poll task and connection, polled every second.
    for (; monitored < servers; ++monitored) (void)app.call("monitor_add", Json{{"nodeId", monitored + 1}});
    for (; monitored > servers; --monitored) (void)app.call("monitor_remove", Json{{"nodeId", monitored}});
    if (!app.call("monitor_resume_all", Json::object())) return 1;
    // Every server has sampled twice since this count was set: its connection is up and polling.
    const std::size_t before = samples_of(app.events, nullptr);
    auto warm_deadline = Clock::now() + kWarmUpLimit;
    bool warm = false;
    while (!warm && Clock::now() < warm_deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      auto times = sample_times(app.events, before);
      warm = static_cast<int>(times.size()) >= servers &&
             std::all_of(times.begin(), times.end(), [](const auto& t) { return t.second.size() >= 2; });
    }
    if (!warm) {
      std::printf("%d servers: not all produced samples\n", servers);
      return 1;
    }
    std::size_t s0 = samples_of(app.events, nullptr);
    double cpu0 = process_cpu_seconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(window_secs));
    double cpu = process_cpu_seconds() - cpu0;
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    auto times = sample_times(app.events, s0);
    std::vector<double> gaps;
    std::size_t samples = 0;
    for (const auto& [node, ts] : times) {
      samples += ts.size();
      for (std::size_t i = 1; i < ts.size(); ++i) gaps.push_back(static_cast<double>(ts[i] - ts[i - 1]) / 1000.0);
    }
    const double cycles = static_cast<double>(samples) / servers;
    const double median = percentile(gaps, 0.5);
    std::printf(
        "%3d servers, %.1f s: %zu samples; interval median %.3f s (ratio to 1 s %.2f), p95 %.3f s, max %.3f s; "
        "client CPU %.1f ms per cycle, %.1f%% of one core\n",
        servers, wall, samples, median, median / 1.0, percentile(gaps, 0.95), percentile(gaps, 1.0),
        cycles > 0 ? cpu / cycles * 1e3 : 0.0, cpu / wall * 100.0);
    std::fflush(stdout);
  }
  (void)app.call("monitor_pause_all", Json::object());
  return 0;
}
