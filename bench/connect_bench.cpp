// Time to a ready session: initiate_connection until "connection-success-", against OpenSSH's
// `ssh -o BatchMode=yes ... true` on the same loopback sshd, both with key authentication and a
// host key that is already known. Prints the median of each and their ratio.
//
//   bench_connect [runs]
//
// Starts its own sshd on 127.0.0.1 and needs root for the test user, like the SSH tests.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"

namespace {

using namespace tessaline;
using namespace tessaline::test;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultRuns = 20;
constexpr auto kEventLimit = std::chrono::seconds(30);
constexpr const char* kSessionId = "session-quick-bench";

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The payload of the nth event of that name; a short poll keeps the measurement close.
std::optional<std::string> wait_event(RecordingEvents& events, const std::string& name, std::size_t nth) {
  auto deadline = Clock::now() + kEventLimit;
  while (Clock::now() < deadline) {
    {
      std::lock_guard lock(events.mutex);
      std::size_t seen = 0;
      for (const auto& [n, p] : events.events) {
        if (n == name && seen++ == nth) return p;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRuns;
  SshdServer sshd;
  auto work = make_temp_dir("connect-bench");
  const auto key_path = work / "id_ed25519";
  write_text(key_path, sshd.keys().ed25519, fs::perms(0600));

  std::vector<double> ours, openssh;
  {
    bench::QuietStdout quiet;
    TestApp app;
    if (!app.call("create_profile", Json{{"name", "bench"}, {"password", "bench-profile-pass"}})) {
      std::fprintf(stderr, "create_profile failed\n");
      return 1;
    }
    Json quick{
        {"host", "127.0.0.1"}, {"port", sshd.port()}, {"username", sshd.user()}, {"private_key", sshd.keys().ed25519}};
    Json args{{"sessionId", kSessionId}, {"serverId", 0}, {"quickAuth", quick}};
    const std::string success = std::string("connection-success-") + kSessionId;

    // The first connection approves the host key; the measured ones find it stored.
    (void)app.call("initiate_connection", args);
    auto prompt = wait_event(app.events, std::string("fingerprint-prompt-") + kSessionId, 0);
    if (!prompt) {
      std::fprintf(stderr, "no host-key prompt\n");
      return 1;
    }
    (void)app.call("verify_fingerprint_response", Json{{"nonce", Json::parse(*prompt)["nonce"]}, {"accepted", true}});
    if (!wait_event(app.events, success, 0)) {
      std::fprintf(stderr, "first connection failed\n");
      return 1;
    }
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      (void)app.call("initiate_connection", args);
      if (!wait_event(app.events, success, static_cast<std::size_t>(i) + 1)) {
        std::fprintf(stderr, "connection %d failed\n", i);
        return 1;
      }
      ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    const auto ssh_argv = bench::openssh_argv(work, key_path, sshd.port(), sshd.user(), "true");
    if (run_program(ssh_argv) != 0) {
      std::fprintf(stderr, "ssh could not log in\n");
      return 1;
    }
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      if (run_program(ssh_argv) != 0) {
        std::fprintf(stderr, "ssh run %d failed\n", i);
        return 1;
      }
      openssh.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  const double a = median_ms(ours), b = median_ms(openssh);
  std::printf("connect to ready session, %d runs (median): tessaline %.2f ms, ssh %.2f ms, ratio %.2f\n", runs, a, b,
              b > 0 ? a / b : 0.0);
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
