// Bulk terminal output and keystroke echo against OpenSSH's ssh on the same loopback sshd.
//
// Streams 256 MiB of zeros through base64 on the remote (`head -c 268435456 /dev/zero | base64`)
// once through a terminal of ours, counting the bytes delivered as "terminal-output-" events, and
// once with `ssh host 'same command' > /dev/null`; prints both rates and their ratio from one run.
// Then types single keys into a second terminal and reports the time from the write to the echo
// arriving as an event (median and 95th percentile).
//
//   bench_terminal [MiB]    (default 256)
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "bench_app.hpp"
#include "bench_support.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"

using namespace tessaline;
using namespace tessaline::test;
using tessaline::bench::bytes_arg;
using tessaline::bench::call;
using tessaline::bench::CountingEvents;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
  const std::string command = "head -c " + std::to_string(mib << 20) + " /dev/zero | base64";
  const std::uint64_t expected = ((mib << 20) + 2) / 3 * 4 + ((mib << 20) + 2) / 3 * 4 / 76;  // base64 with line feeds
  SshdServer sshd;
  auto work = make_temp_dir("terminal-bench");
  const auto key_path = work / "id_ed25519";
  write_text(key_path, sshd.keys().ed25519, fs::perms(0600));

  double ours_rate = 0, ours_secs = 0;
  std::uint64_t delivered = 0, events = 0;
  std::vector<double> latencies;
  {
    bench::QuietStdout quiet;
    Runtime runtime;
    CountingEvents sink;
    StubPlatform platform;
    App app(runtime, sink, platform, work / "data", Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9"});
    build_app(app);
    run_setup_step(app);
    const std::string sid = "session-bench";
    Json quick{
        {"host", "127.0.0.1"}, {"port", sshd.port()}, {"username", sshd.user()}, {"private_key", sshd.keys().ed25519}};
    (void)call(app, "initiate_connection", Json{{"sessionId", sid}, {"serverId", 0}, {"quickAuth", quick}});
    auto prompt = sink.wait("fingerprint-prompt-" + sid, 0, 30s);
    if (!prompt) return 1;
    (void)call(app, "verify_fingerprint_response", Json{{"nonce", Json::parse(*prompt)["nonce"]}, {"accepted", true}});
    if (!sink.wait("connection-success-" + sid, 0, 30s)) return 1;

    const std::string bulk = sid + "-term-bulk";
    if (!call(app, "open_terminal", Json{{"sessionId", sid}, {"terminalId", bulk}, {"cols", 200}, {"rows", 50}}))
      return 1;
    // Let the prompt settle, then stream; the terminal closes when the shell exits.
    std::this_thread::sleep_for(300ms);
    std::uint64_t before = sink.bytes(bulk);
    std::uint64_t events_before = sink.outputs();
    auto t0 = Clock::now();
    (void)call(app, "write_terminal_data",
               Json{{"terminalId", bulk}, {"data", bytes_arg("stty -echo; " + command + "; exit\n")}});
    if (!sink.wait("terminal-closed-" + bulk, 0, 600s)) return 1;
    ours_secs = std::chrono::duration<double>(Clock::now() - t0).count();
    delivered = sink.bytes(bulk) - before;
    events = sink.outputs() - events_before;
    ours_rate = static_cast<double>(delivered) / ours_secs;

    const std::string keys = sid + "-term-keys";
    if (!call(app, "open_terminal", Json{{"sessionId", sid}, {"terminalId", keys}, {"cols", 80}, {"rows", 24}}))
      return 1;
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 200; ++i) {
      std::uint64_t seen = sink.bytes(keys);
      auto k0 = Clock::now();
      (void)call(app, "write_terminal_data", Json{{"terminalId", keys}, {"data", bytes_arg("x")}});
      if (!sink.wait_more(keys, seen, 10s)) return 1;
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - k0).count());
      if (i % 60 == 59) (void)call(app, "write_terminal_data", Json{{"terminalId", keys}, {"data", bytes_arg("\x15")}});
      std::this_thread::sleep_for(2ms);
    }
    (void)call(app, "close_terminal", Json{{"terminalId", keys}});
    (void)sink.wait("terminal-closed-" + keys, 0, 10s);
    (void)call(app, "disconnect_session", Json{{"sessionId", sid}});
    runtime.stop();
  }

  const auto ssh_argv = bench::openssh_argv(work, key_path, sshd.port(), sshd.user(), command);
  auto s0 = Clock::now();
  if (run_program(ssh_argv) != 0) {
    std::fprintf(stderr, "ssh failed\n");
    return 1;
  }
  double ssh_secs = std::chrono::duration<double>(Clock::now() - s0).count();
  double ssh_rate = static_cast<double>(expected) / ssh_secs;
  // For reading the ratio: the same stream when ssh too goes through a remote pseudo-terminal.
  auto tty_argv = ssh_argv;
  tty_argv.insert(tty_argv.begin() + 1, "-tt");
  auto p0 = Clock::now();
  (void)run_program(tty_argv);
  double tty_secs = std::chrono::duration<double>(Clock::now() - p0).count();

  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) { return latencies[static_cast<std::size_t>(p * (latencies.size() - 1))]; };
  std::printf("terminal output: %llu bytes in %.2f s as %llu events = %.1f MiB/s (expected about %llu bytes)\n",
              static_cast<unsigned long long>(delivered), ours_secs, static_cast<unsigned long long>(events),
              ours_rate / 1048576.0, static_cast<unsigned long long>(expected));
  std::printf("ssh > /dev/null: %.2f s = %.1f MiB/s\n", ssh_secs, ssh_rate / 1048576.0);
  std::printf("ratio (ours / ssh): %.2f\n", ours_rate / ssh_rate);
  std::printf("for comparison, ssh -tt (remote pty) > /dev/null: %.2f s = %.1f MiB/s, ratio %.2f\n", tty_secs,
              static_cast<double>(expected) / tty_secs / 1048576.0,
              ours_rate / (static_cast<double>(expected) / tty_secs));
  std::printf("keystroke echo: median %.2f ms, p95 %.2f ms over %zu keys\n", pct(0.5), pct(0.95), latencies.size());
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
