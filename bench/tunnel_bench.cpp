// Throughput of 1 GiB through a local forward and through the SOCKS5 proxy of a dynamic forward,
// against OpenSSH's `ssh -L` and `ssh -D` on the same loopback sshd, as ratios from one run; and
// connections per second through the SOCKS5 proxy, against `ssh -D`.
//
//   bench_tunnel [MiB] [connections]      (defaults 1024 and 300)
//
// Starts its own sshd on 127.0.0.1 and needs root for the test user, like the SSH tests.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "test_support/loopback_servers.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"
#include "vault/vault.hpp"

namespace {

using namespace tessaline;
using namespace tessaline::test;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDefaultMiB = 1024;
constexpr int kDefaultConnections = 300;
constexpr auto kEventLimit = std::chrono::seconds(30);
constexpr const char* kSessionId = "session-1";

// Reads everything a client sends, then answers the byte count in decimal and closes.
class SinkServer final : public LoopbackServer {
 public:
  SinkServer() { start(); }
  ~SinkServer() override = default;

 private:
  void serve(int fd) override {
    std::vector<char> buf(256 * 1024);
    std::uint64_t total = 0;
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      total += static_cast<std::uint64_t>(n);
    }
    std::string answer = std::to_string(total);
    (void)!::write(fd, answer.data(), answer.size());
    ::shutdown(fd, SHUT_WR);
  }
};

int dial(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool write_all(int s, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(s, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_exact(int s, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t r = ::read(s, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// SOCKS5 CONNECT to 127.0.0.1:target on an open socket; true once the proxy granted it.
bool socks5_connect(int s, std::uint16_t target) {
  const char hello[] = {5, 1, 0};
  char ack[2];
  if (!write_all(s, hello, 3) || !read_exact(s, ack, 2) || ack[1] != 0) return false;
  const char req[] = {5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(target >> 8), static_cast<char>(target & 0xFF)};
  char reply[10];
  return write_all(s, req, sizeof req) && read_exact(s, reply, sizeof reply) && reply[1] == 0;
}

// Seconds to push `bytes` through the port (optionally as a SOCKS5 client) and read the sink's count.
double push(std::uint16_t port, bool socks, std::uint16_t sink, std::uint64_t bytes) {
  std::vector<char> block(256 * 1024, 'x');
  auto t0 = Clock::now();
  int s = dial(port);
  if (s < 0 || (socks && !socks5_connect(s, sink))) return -1;
  for (std::uint64_t left = bytes; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    if (!write_all(s, block.data(), n)) return -1;
    left -= n;
  }
  ::shutdown(s, SHUT_WR);
  std::string answer;
  char buf[64];
  for (ssize_t n; (n = ::read(s, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(s);
  if (answer != std::to_string(bytes)) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Connections per second: SOCKS5 handshake, one byte to the echo server and back, close.
double connections_per_second(std::uint16_t port, std::uint16_t echo, int count) {
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    int s = dial(port);
    char c = 'p';
    if (s < 0 || !socks5_connect(s, echo) || !write_all(s, &c, 1) || !read_exact(s, &c, 1)) return -1;
    ::close(s);
  }
  return count / std::chrono::duration<double>(Clock::now() - t0).count();
}

std::optional<std::string> wait_event(RecordingEvents& events, const std::string& name) {
  std::optional<std::string> found;
  events.wait_until(
      [&](const RecordingEvents::Events& list) {
        for (const auto& [n, p] : list)
          if (n == name) found = p;
        return found.has_value();
      },
      kEventLimit);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultMiB;
  const int conns = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultConnections;
  const std::uint64_t bytes = static_cast<std::uint64_t>(mib) << 20;
  SshdServer sshd;
  SinkServer sink;
  EchoServer echo;
  auto work = make_temp_dir("tunnel-bench");
  const auto key_path = work / "id_ed25519";
  write_text(key_path, sshd.keys().ed25519, fs::perms(0600));
  double ours_local = 0, ours_socks = 0, ours_cps = 0, ssh_local = 0, ssh_socks = 0, ssh_cps = 0;
  {
    bench::QuietStdout quiet;
    TestApp app;
    (void)app.call("create_profile", Json{{"name", "bench"}, {"password", "bench-profile-pass"}});
    {
      auto db = app.app.state<vault::DbState>();
      auto g = db->conn->lock();
      (void)(**g)->execute(
          "INSERT INTO servers (id, name, host, port, auth_type, username, password) "
          "VALUES (1, 'sshd', '127.0.0.1', ?1, 'custom_pass', ?2, ?3)",
          static_cast<std::int64_t>(sshd.port()), sshd.user(), sshd.password());
    }
    (void)app.call("initiate_connection", Json{{"sessionId", kSessionId}, {"serverId", 1}});
    auto prompt = wait_event(app.events, std::string("fingerprint-prompt-") + kSessionId);
    if (!prompt) return std::fprintf(stderr, "no host-key prompt\n"), 1;
    (void)app.call("verify_fingerprint_response", Json{{"nonce", Json::parse(*prompt)["nonce"]}, {"accepted", true}});
    if (!wait_event(app.events, std::string("connection-success-") + kSessionId))
      return std::fprintf(stderr, "connection failed\n"), 1;
    const std::uint16_t local_port = free_port(), socks_port = free_port();
    auto started_local = app.call("start_tunnel", Json{{"sessionId", kSessionId},
                                                       {"spec",
                                                        {{"type", "L"},
                                                         {"local", std::to_string(local_port)},
                                                         {"remote", "127.0.0.1:" + std::to_string(sink.port())}}}});
    auto started_socks = app.call(
        "start_tunnel", Json{{"sessionId", kSessionId},
                             {"spec", {{"type", "D"}, {"local", std::to_string(socks_port)}, {"remote", ""}}}});
    if (!started_local || !started_socks) return std::fprintf(stderr, "tunnels did not start\n"), 1;
    ours_local = push(local_port, false, sink.port(), bytes);
    ours_socks = push(socks_port, true, sink.port(), bytes);
    ours_cps = connections_per_second(socks_port, echo.port(), conns);

    const std::uint16_t ssh_local_port = free_port(), ssh_socks_port = free_port();
    auto argv_l = bench::openssh_argv(work, key_path, sshd.port(), sshd.user(), "");
    argv_l.pop_back();
    argv_l.insert(argv_l.end() - 1,
                  {"-N", "-L", std::to_string(ssh_local_port) + ":127.0.0.1:" + std::to_string(sink.port()), "-D",
                   "127.0.0.1:" + std::to_string(ssh_socks_port)});
    Daemon ssh(argv_l, work / "ssh.log");
    wait_for_port(ssh_local_port, "ssh -L");
    wait_for_port(ssh_socks_port, "ssh -D");
    ssh_local = push(ssh_local_port, false, sink.port(), bytes);
    ssh_socks = push(ssh_socks_port, true, sink.port(), bytes);
    ssh_cps = connections_per_second(ssh_socks_port, echo.port(), conns);
  }
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%zu MiB through a local forward: tessaline %.2f s, ssh -L %.2f s, time ratio %.2f\n", mib, ours_local,
              ssh_local, ratio(ours_local, ssh_local));
  std::printf("%zu MiB through the SOCKS5 proxy: tessaline %.2f s, ssh -D %.2f s, time ratio %.2f\n", mib, ours_socks,
              ssh_socks, ratio(ours_socks, ssh_socks));
  std::printf("SOCKS5 connections per second (%d): tessaline %.0f, ssh -D %.0f, ratio %.2f\n", conns, ours_cps, ssh_cps,
              ratio(ours_cps, ssh_cps));
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(work, ec);
  return (ours_local < 0 || ours_socks < 0 || ours_cps < 0) ? 1 : 0;
}
