// The SOCKS5 route's time limit against an exchange that has just finished: the descriptor has
// exactly one owner whichever side of the race wins.
#include "ssh_manager/socks5_connector.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <thread>

#include "test_support/ssh_test_support.hpp"

namespace tessaline::test {
namespace {

// A SOCKS5 proxy on loopback that accepts `connections` clients one after another, answers the
// method choice and a CONNECT to an IPv4 target at once, and hangs up.
class InstantSocks5Proxy {
 public:
  explicit InstantSocks5Proxy(int connections) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) serve_one();
      ::close(listener_);
    });
  }
  ~InstantSocks5Proxy() { wait(); }
  // Waits until every connection has been served and the proxy's own descriptors are closed.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // Waits until `n` clients have been served and their descriptors closed on the proxy's side.
  void wait_served(int n) {
    for (int now = served_.load(); now < n; now = served_.load()) served_.wait(now);
  }

 private:
  static bool read_exact(int fd, std::size_t n) {
    std::array<std::uint8_t, 64> buf{};
    while (n > 0) {
      ssize_t got = ::recv(fd, buf.data(), std::min(n, buf.size()), 0);
      if (got <= 0) return false;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  void serve_one() {
    int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    constexpr std::array<std::uint8_t, 2> kChoice{0x05, 0x00};
    constexpr std::array<std::uint8_t, 10> kReply{0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0, 22};
    // Greeting: version, one method, "none". Request: 4 bytes of head, an IPv4 address, a port.
    if (read_exact(c, 3) && ::send(c, kChoice.data(), kChoice.size(), MSG_NOSIGNAL) == 2 && read_exact(c, 10)) {
      (void)::send(c, kReply.data(), kReply.size(), MSG_NOSIGNAL);
    }
    ::close(c);
    served_.fetch_add(1);
    served_.notify_all();
  }

  std::atomic<int> served_{0};
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(Socks5Route, TimeLimitAfterAFinishedExchangeLeavesNoDescriptorBehind) {
  constexpr int kAttempts = 8;
  // Long beside a loopback handshake, so every attempt reaches the hook before the limit fires.
  constexpr auto kLimit = 500ms;
  TestApp app;
  InstantSocks5Proxy proxy(1 + kAttempts);

  // One route that wins, which also starts whatever the runtime opens on first use.
  auto first = app.run(ssh::open_socks5_route("127.0.0.1", proxy.port(), "127.0.0.1", 22, std::nullopt, kLimit));
  ASSERT_TRUE(first.has_value()) << first.error();
  ::close(*first);
  // The proxy's side of that client closes on its own thread: counted before it does, it would
  // show as one descriptor fewer at the end.
  proxy.wait_served(1);

  // The exchange finishes, then waits in the hook until the limit has fired and cancels it: the
  // limit wins with the tunnel already open.
  std::atomic<int> reached{0};
  ssh::socks5_hooks().install({[&reached]() -> asio::awaitable<void> {
    ++reached;
    asio::steady_timer wait_for_limit(co_await asio::this_coro::executor, 60s);
    (void)co_await wait_for_limit.async_wait(use_tuple);
  }});
  const std::size_t before = open_descriptors();
  for (int i = 0; i < kAttempts; ++i) {
    auto r = app.run(ssh::open_socks5_route("127.0.0.1", proxy.port(), "127.0.0.1", 22, std::nullopt, kLimit));
    ASSERT_FALSE(r.has_value()) << "attempt " << i;
    EXPECT_EQ(r.error(), "SOCKS5 proxy 127.0.0.1:" + std::to_string(proxy.port()) + " did not respond in time");
  }
  ssh::socks5_hooks().install({});
  proxy.wait();
  EXPECT_EQ(reached.load(), kAttempts);
  EXPECT_EQ(open_descriptors(), before - 1) << "the proxy's listener is closed; nothing else may stay open";
}

}  // namespace
}  // namespace tessaline::test
