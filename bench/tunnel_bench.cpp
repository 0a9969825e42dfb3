// Throughput through a local forward, both ways, and through the SOCKS5 proxy of a dynamic
// forward, against OpenSSH's `ssh -C -L` and `ssh -C -D` on the same loopback sshd (compression on
// both sides, as our client asks for it); and connections per second through the SOCKS5 proxy. The
// data are random bytes, which no compression shortens, and text, which it does. Each figure runs
// in rounds, ours and ssh's in turn (which goes first alternates), and is given as the median time
// ratio with its spread over the rounds. With a delay, both clients reach sshd through the tests'
// delaying relay (that many milliseconds each way), as over a slow link.
//
//   bench_tunnel [MiB] [rounds] [connections] [delay ms]      (defaults 48, 3, 300 and 0)
//
// Starts its own sshd on 127.0.0.1 and needs root for the test user, like the SSH tests.

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "test_support/delay_relay.hpp"
#include "test_support/loopback_servers.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"
#include "vault/vault.hpp"

namespace {

using namespace tessaline;
using namespace tessaline::test;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDefaultMiB = 48;
constexpr int kDefaultRounds = 3;
constexpr int kDefaultConnections = 300;
constexpr std::size_t kPushBlock = 256 * 1024;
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

// Sends its bytes to every client, then closes.
class SourceServer final : public LoopbackServer {
 public:
  explicit SourceServer(const std::string& data) : data_(data) { start(); }
  ~SourceServer() override = default;

 private:
  void serve(int fd) override {
    for (std::size_t at = 0; at < data_.size();) {
      // A client that leaves early (a port probe) only ends this copy.
      ssize_t n = ::send(fd, data_.data() + at, std::min(kPushBlock, data_.size() - at), MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  }
  const std::string& data_;
};

// Random bytes, or lines of words and numbers that compress about as well as logs and prose.
std::string make_data(std::size_t bytes, bool text) {
  std::mt19937_64 random(std::random_device{}());
  std::string out;
  out.reserve(bytes + 128);
  if (!text) {
    while (out.size() < bytes) {
      const std::uint64_t v = random();
      out.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  } else {
    static constexpr const char* kWords[] = {
        "connection", "server",   "the",   "of",      "request", "session", "failed", "user", "and",  "to",
        "channel",    "accepted", "from",  "port",    "a",       "key",     "in",     "for",  "time", "window",
        "closed",     "data",     "bytes", "started", "with",    "is",      "on",     "host", "file", "written"};
    while (out.size() < bytes) {
      out += std::to_string(random() % 100000);
      for (int w = 0, n = 6 + static_cast<int>(random() % 8); w < n; ++w) {
        out += ' ';
        out += kWords[random() % std::size(kWords)];
      }
      out += '\n';
    }
  }
  out.resize(bytes);
  return out;
}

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

// Seconds to push `data` through the port (optionally as a SOCKS5 client) and read the sink's count.
double push(std::uint16_t port, bool socks, std::uint16_t sink, const std::string& data) {
  auto t0 = Clock::now();
  int s = dial(port);
  if (s < 0 || (socks && !socks5_connect(s, sink))) return -1;
  for (std::size_t at = 0; at < data.size(); at += kPushBlock) {
    if (!write_all(s, data.data() + at, std::min(kPushBlock, data.size() - at))) return -1;
  }
  ::shutdown(s, SHUT_WR);
  std::string answer;
  char buf[64];
  for (ssize_t n; (n = ::read(s, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(s);
  if (answer != std::to_string(data.size())) return -1;
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Seconds to read `bytes` from a source server through the port.
double pull(std::uint16_t port, std::size_t bytes) {
  std::vector<char> buf(kPushBlock);
  auto t0 = Clock::now();
  int s = dial(port);
  if (s < 0) return -1;
  std::size_t got = 0;
  for (ssize_t n; (n = ::read(s, buf.data(), buf.size())) > 0;) got += static_cast<std::size_t>(n);
  ::close(s);
  if (got != bytes) return -1;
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

// One figure of the run: our times, the peer's and their ratios, round by round.
struct Figure {
  std::string name;
  std::vector<double> ours, peer, ratios;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : kDefaultMiB;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultRounds;
  const int conns = argc > 3 ? std::max(1, std::atoi(argv[3])) : kDefaultConnections;
  const int delay_ms = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;
  const std::size_t bytes = mib << 20;
  const std::string random_data = make_data(bytes, false), text_data = make_data(bytes, true);
  SshdServer sshd;
  SinkServer sink;
  SourceServer random_source(random_data), text_source(text_data);
  EchoServer echo;
  std::optional<DelayRelay> relay;
  if (delay_ms > 0) {
    relay.emplace(sshd.port(), delay_ms);
    if (!relay->ready()) return std::fprintf(stderr, "the delaying relay did not start\n"), 1;
  }
  const std::uint16_t ssh_port = relay ? relay->port() : sshd.port();
  auto work = make_temp_dir("tunnel-bench");
  const auto key_path = work / "id_ed25519";
  write_text(key_path, sshd.keys().ed25519, fs::perms(0600));
  std::vector<Figure> figures;
  bool failed = false;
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
          static_cast<std::int64_t>(ssh_port), sshd.user(), sshd.password());
    }
    (void)app.call("initiate_connection", Json{{"sessionId", kSessionId}, {"serverId", 1}});
    auto prompt = wait_event(app.events, std::string("fingerprint-prompt-") + kSessionId);
    if (!prompt) return std::fprintf(stderr, "no host-key prompt\n"), 1;
    (void)app.call("verify_fingerprint_response", Json{{"nonce", Json::parse(*prompt)["nonce"]}, {"accepted", true}});
    if (!wait_event(app.events, std::string("connection-success-") + kSessionId))
      return std::fprintf(stderr, "connection failed\n"), 1;

    // The same forwards on both sides: to the sink, to the two sources, and the SOCKS5 proxy.
    struct Ports {
      std::uint16_t sink, random, text, socks;
    };
    const Ports ours{free_port(), free_port(), free_port(), free_port()};
    const Ports theirs{free_port(), free_port(), free_port(), free_port()};
    auto forward = [&](std::uint16_t local, std::uint16_t target) {
      return app
          .call("start_tunnel", Json{{"sessionId", kSessionId},
                                     {"spec",
                                      {{"type", "L"},
                                       {"local", std::to_string(local)},
                                       {"remote", "127.0.0.1:" + std::to_string(target)}}}})
          .has_value();
    };
    const bool started =
        forward(ours.sink, sink.port()) && forward(ours.random, random_source.port()) &&
        forward(ours.text, text_source.port()) &&
        app.call("start_tunnel", Json{{"sessionId", kSessionId},
                                      {"spec", {{"type", "D"}, {"local", std::to_string(ours.socks)}, {"remote", ""}}}})
            .has_value();
    if (!started) return std::fprintf(stderr, "tunnels did not start\n"), 1;

    auto argv_l = bench::openssh_argv(work, key_path, ssh_port, sshd.user(), "");
    argv_l.pop_back();
    auto l_arg = [](std::uint16_t local, std::uint16_t target) {
      return std::to_string(local) + ":127.0.0.1:" + std::to_string(target);
    };
    argv_l.insert(argv_l.end() - 1,
                  {"-C", "-N", "-L", l_arg(theirs.sink, sink.port()), "-L", l_arg(theirs.random, random_source.port()),
                   "-L", l_arg(theirs.text, text_source.port()), "-D", "127.0.0.1:" + std::to_string(theirs.socks)});
    Daemon ssh(argv_l, work / "ssh.log");
    for (auto p : {theirs.sink, theirs.random, theirs.text, theirs.socks}) wait_for_port(p, "ssh -C -L/-D");

    using Run = std::function<double(const Ports&)>;
    const std::vector<std::pair<std::string, Run>> runs{
        {"local forward, upload, random",
         [&](const Ports& p) { return push(p.sink, false, sink.port(), random_data); }},
        {"local forward, upload, text", [&](const Ports& p) { return push(p.sink, false, sink.port(), text_data); }},
        {"local forward, download, random", [&](const Ports& p) { return pull(p.random, bytes); }},
        {"local forward, download, text", [&](const Ports& p) { return pull(p.text, bytes); }},
        {"SOCKS5 proxy, upload, random", [&](const Ports& p) { return push(p.socks, true, sink.port(), random_data); }},
        {"SOCKS5 proxy, upload, text", [&](const Ports& p) { return push(p.socks, true, sink.port(), text_data); }},
    };
    for (const auto& [name, _] : runs) figures.push_back({name, {}, {}, {}});
    for (int round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < runs.size(); ++i) {
        double a = 0, b = 0;
        if (round % 2 == 0) {
          a = runs[i].second(ours);
          b = runs[i].second(theirs);
        } else {
          b = runs[i].second(theirs);
          a = runs[i].second(ours);
        }
        if (a <= 0 || b <= 0) {
          failed = true;
          continue;
        }
        figures[i].ours.push_back(a);
        figures[i].peer.push_back(b);
        figures[i].ratios.push_back(a / b);
      }
    }
    Figure cps{"SOCKS5 connections per second (rate ratio)", {}, {}, {}};
    for (int round = 0; round < rounds; ++round) {
      double a = 0, b = 0;
      if (round % 2 == 0) {
        a = connections_per_second(ours.socks, echo.port(), conns);
        b = connections_per_second(theirs.socks, echo.port(), conns);
      } else {
        b = connections_per_second(theirs.socks, echo.port(), conns);
        a = connections_per_second(ours.socks, echo.port(), conns);
      }
      if (a <= 0 || b <= 0) {
        failed = true;
        continue;
      }
      cps.ours.push_back(a);
      cps.peer.push_back(b);
      cps.ratios.push_back(a / b);
    }
    figures.push_back(std::move(cps));
  }
  std::printf("tunnels: %zu MiB each way against ssh -C -L / -D, %d interleaved rounds, %d ms each way\n", mib, rounds,
              delay_ms);
  for (const auto& f : figures) {
    const bool rate = f.name.starts_with("SOCKS5 connections");
    std::printf("  %-44s tessaline %8.2f%s  ssh %8.2f%s  %s ratio %s\n", f.name.c_str(),
                bench::spread_of(f.ours).median, rate ? "/s" : " s", bench::spread_of(f.peer).median,
                rate ? "/s" : " s", rate ? "rate" : "time", bench::spread_text(bench::spread_of(f.ratios)).c_str());
  }
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(work, ec);
  return failed ? 1 : 0;
}
