// Keystroke echo while the profile is being saved, against OpenSSH's sshd on loopback.
//
// Opens a profile of 10,000 servers and 100,000 history rows (the vault benchmark's profile),
// connects to a loopback sshd and types single keys into a terminal, timing each from the write
// to its echo arriving as an event. The keys are typed three times: with nothing else going on,
// while one loop of server edits saves the profile again and again (each edit is a command that
// waits for its save), and while as many such loops run as the runtime has threads (several
// windows or sessions editing at once). Prints median and 99th percentile of each phase and the
// saves done meanwhile.
//
//   bench_save_echo [keys per phase]    (default 400)
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "bench_app.hpp"
#include "bench_support.hpp"
#include "large_profile.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"
#include "vault/vault.hpp"

using namespace tessaline;
using namespace tessaline::test;
using tessaline::bench::bytes_arg;
using tessaline::bench::call;
using tessaline::bench::CountingEvents;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kRuntimeThreads = 4;  // the runtime's default, as the window and the bridge run it
constexpr const char* kPassword = "bench master password";


struct Percentiles {
  double median = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double p) { return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

// Types `count` single keys, each after the echo of the one before; empty on a lost echo.
std::vector<double> type_keys(App& app, CountingEvents& sink, const std::string& terminal, int count) {
  std::vector<double> latencies;
  for (int i = 0; i < count; ++i) {
    std::uint64_t seen = sink.bytes(terminal);
    auto k0 = Clock::now();
    (void)call(app, "write_terminal_data", Json{{"terminalId", terminal}, {"data", bytes_arg("x")}});
    if (!sink.wait_more(terminal, seen, 30s)) return {};
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - k0).count());
    // Clears the line now and then so the shell's line editor never grows long.
    if (i % 60 == 59)
      (void)call(app, "write_terminal_data", Json{{"terminalId", terminal}, {"data", bytes_arg("\x15")}});
    std::this_thread::sleep_for(2ms);
  }
  return latencies;
}

// Loops of server edits, each a command that answers once its save is done, until stopped.
class SaveLoops {
 public:
  SaveLoops(App& app, unsigned loops) {
    for (unsigned n = 0; n < loops; ++n) {
      threads_.emplace_back([this, &app, n] {
        for (std::int64_t i = 0; !stop_; ++i) {
          const std::int64_t id = 1 + (n * 1000 + i) % bench::kLargeProfileServers;
          auto t0 = Clock::now();
          auto r = call(app, "set_server_color", Json{{"id", id}, {"color", i % 2 ? "#ff0000" : "#00ff00"}});
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          std::lock_guard lock(mutex_);
          if (!r) error_ = r.error();
          ++saves_;
          total_ms_ += ms;
        }
      });
    }
    // Every loop has begun its first save before the keys are typed.
    while (true) {
      std::this_thread::sleep_for(50ms);
      std::lock_guard lock(mutex_);
      if (saves_ >= loops) break;
    }
  }
  // Stops the loops; returns the saves done and their mean time from call to answer.
  std::pair<std::uint64_t, double> stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    return {saves_, saves_ ? total_ms_ / static_cast<double>(saves_) : 0.0};
  }
  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::uint64_t saves_ = 0;
  double total_ms_ = 0;
  std::string error_;
};

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(100, std::atoi(argv[1])) : 400;
  SshdServer sshd;
  auto work = make_temp_dir("save-echo-bench");

  struct Phase {
    const char* label;
    unsigned loops;
    Percentiles echo;
    std::uint64_t saves = 0;
    double save_ms = 0;
  };
  std::vector<Phase> phases{{"idle", 0, {}}, {"1 save loop", 1, {}}, {"4 save loops", kRuntimeThreads, {}}};
  std::string failure;
  {
    bench::QuietStdout quiet;
    Runtime runtime(kRuntimeThreads);
    CountingEvents sink;
    StubPlatform platform;
    App app(runtime, sink, platform, work / "data", Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9"});
    build_app(app);
    run_setup_step(app);

    if (auto r = call(app, "create_profile", Json{{"name", "bench"}, {"password", kPassword}}); !r) return 1;
    {
      auto db = app.states().find<vault::DbState>();
      auto conn = db->conn->lock();
      bench::fill_large_profile(***conn);
    }
    if (auto r = call(app, "persist_vault", Json::object()); !r) return 1;

    const std::string sid = "session-bench";
    Json quick{
        {"host", "127.0.0.1"}, {"port", sshd.port()}, {"username", sshd.user()}, {"private_key", sshd.keys().ed25519}};
    (void)call(app, "initiate_connection", Json{{"sessionId", sid}, {"serverId", 0}, {"quickAuth", quick}});
    auto prompt = sink.wait("fingerprint-prompt-" + sid, 0, 30s);
    if (!prompt) return 1;
    (void)call(app, "verify_fingerprint_response", Json{{"nonce", Json::parse(*prompt)["nonce"]}, {"accepted", true}});
    if (!sink.wait("connection-success-" + sid, 0, 30s)) return 1;
    const std::string terminal = sid + "-term-keys";
    if (!call(app, "open_terminal", Json{{"sessionId", sid}, {"terminalId", terminal}, {"cols", 80}, {"rows", 24}}))
      return 1;
    std::this_thread::sleep_for(300ms);

    for (auto& phase : phases) {
      std::optional<SaveLoops> loops;
      if (phase.loops > 0) loops.emplace(app, phase.loops);
      auto latencies = type_keys(app, sink, terminal, keys);
      if (loops) {
        std::tie(phase.saves, phase.save_ms) = loops->stop();
        if (!loops->error().empty()) failure = "save failed: " + loops->error();
      }
      if (latencies.empty()) failure = std::string("echo lost in phase ") + phase.label;
      if (!failure.empty()) break;
      phase.echo = percentiles(std::move(latencies));
    }
    (void)call(app, "close_terminal", Json{{"terminalId", terminal}});
    (void)sink.wait("terminal-closed-" + terminal, 0, 10s);
    (void)call(app, "disconnect_session", Json{{"sessionId", sid}});
    runtime.stop();
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }

  std::printf("keystroke echo over %d keys a phase, profile of %d servers and %d history rows\n", keys,
              bench::kLargeProfileServers, bench::kLargeProfileHistoryRows);
  for (const auto& p : phases) {
    std::printf("  %-13s median %7.2f ms  p99 %8.2f ms", p.label, p.echo.median, p.echo.p99);
    if (p.loops > 0)
      std::printf("   (%llu saves, %.1f ms each from call to answer)", (unsigned long long)p.saves, p.save_ms);
    std::printf("\n");
  }
  return 0;
}
