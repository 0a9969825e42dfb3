#include "ssh_manager/http_connect_connector.hpp"
#include "ssh_manager/jump_route.hpp"
#include "ssh_manager/socks5_connector.hpp"
#include "test_support/ssh_test_support.hpp"

namespace tessaline::test {
namespace {

using ssh::ProxyCredentials;

class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new SshdServer(); }
  static void TearDownTestSuite() { delete server_; }

  // Handshake, password login and one command over a routed descriptor.
  std::string login_and_run(std::expected<int, std::string> fd) {
    if (!fd) return "route failed: " + fd.error();
    return app.run([fd = *fd]() -> asio::awaitable<std::string> {
      auto conn = co_await handshake_fd(fd, server_->port());
      if (!conn) co_return "handshake failed: " + conn.error().text;
      auto auth = co_await (*conn)->auth_password(server_->user(), server_->password());
      if (!auth || *auth != ssh::AuthOutcome::Accepted) co_return "login failed";
      auto r = co_await exec(**conn, "echo routed");
      co_return r.out;
    }());
  }

  static SshdServer* server_;
  TestApp app;
};
SshdServer* Routes::server_ = nullptr;

TEST_F(Routes, DirectRouteReachesTheServer) {
  auto fd = app.run(ssh::open_direct_route("127.0.0.1", server_->port()));
  EXPECT_EQ(login_and_run(fd), "routed\n");
}

TEST_F(Routes, Socks5ProxiesWithAndWithoutCredentials) {
  const ProxyLogin login{"proxyuser", "proxy-pass-9"};
  MicrosocksProxy open_socks;
  MicrosocksProxy auth_socks(login);
  DanteProxy open_dante(false);
  DanteProxy auth_dante(true);
  struct Case {
    const char* name;
    std::uint16_t port;
    std::optional<ProxyCredentials> creds;
  };
  const std::vector<Case> cases{
      {"microsocks", open_socks.port(), std::nullopt},
      {"microsocks with login", auth_socks.port(), ProxyCredentials{login.username, login.password}},
      {"danted", open_dante.port(), std::nullopt},
      {"danted with login", auth_dante.port(), ProxyCredentials{TestUser::get().name, TestUser::get().password}},
  };
  for (const auto& c : cases) {
    auto fd = app.run(ssh::open_socks5_route("127.0.0.1", c.port, "127.0.0.1", server_->port(), c.creds));
    EXPECT_EQ(login_and_run(fd), "routed\n") << c.name;
  }
  // The proxy's own refusals, worded for the user.
  auto no_creds = app.run(ssh::open_socks5_route("127.0.0.1", auth_socks.port(), "127.0.0.1", server_->port()));
  EXPECT_EQ(no_creds.error(), "SOCKS5 proxy: SOCKS5 proxy requires authentication");
  auto bad = app.run(ssh::open_socks5_route("127.0.0.1", auth_socks.port(), "127.0.0.1", server_->port(),
                                            ProxyCredentials{"proxyuser", "wrong"}));
  EXPECT_TRUE(bad.error().starts_with("SOCKS5 proxy: ")) << bad.error();
  auto refused_target = app.run(ssh::open_socks5_route("127.0.0.1", open_dante.port(), "127.0.0.1", refused_port()));
  EXPECT_TRUE(refused_target.error().find("refused the connection") != std::string::npos) << refused_target.error();
}

TEST_F(Routes, HttpConnectProxyAndItsAuthenticationCase) {
  const ProxyLogin login{"tuser", "tpass-3"};
  TinyProxy open_proxy;
  TinyProxy auth_proxy(login);
  auto fd = app.run(ssh::open_http_route("127.0.0.1", open_proxy.port(), "127.0.0.1", server_->port()));
  EXPECT_EQ(login_and_run(fd), "routed\n");
  auto with_login = app.run(ssh::open_http_route("127.0.0.1", auth_proxy.port(), "127.0.0.1", server_->port(),
                                                 ProxyCredentials{login.username, login.password}));
  EXPECT_EQ(login_and_run(with_login), "routed\n");
  auto denied = app.run(ssh::open_http_route("127.0.0.1", auth_proxy.port(), "127.0.0.1", server_->port()));
  EXPECT_EQ(denied.error(),
            "HTTP CONNECT tunnel: HTTP proxy requires authentication (407 Proxy Authentication Required)");
}

TEST_F(Routes, SilentPeersAndRefusedPortsGiveTheirTexts) {
  SilentListener silent;
  auto refused = refused_port();
  struct Case {
    const char* name;
    std::function<asio::awaitable<std::expected<int, std::string>>()> route;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"direct refused", [&] { return ssh::open_direct_route("127.0.0.1", refused); },
       "Connection: 127.0.0.1:" + std::to_string(refused) +
           " refused the connection (is the SSH server running on this port?)"},
      {"socks5 silent",
       [&] { return ssh::open_socks5_route("127.0.0.1", silent.port(), "h", 22, std::nullopt, 300ms); },
       "SOCKS5 proxy 127.0.0.1:" + std::to_string(silent.port()) + " did not respond in time"},
      {"socks5 refused", [&] { return ssh::open_socks5_route("127.0.0.1", refused, "target", 2200); },
       "SOCKS5 proxy: target:2200 refused the connection (is the SSH server running on this port?)"},
      {"http refused", [&] { return ssh::open_http_route("127.0.0.1", refused, "target", 2200); },
       "HTTP proxy: 127.0.0.1:" + std::to_string(refused) +
           " refused the connection (is the SSH server running on this port?)"},
      {"http silent",
       [&] { return ssh::open_http_route("127.0.0.1", silent.port(), "target", 2200, std::nullopt, 300ms); },
       "HTTP CONNECT tunnel to target:2200 timed out"},
  };
  for (const auto& c : cases) {
    auto r = app.run(c.route());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

// A proxy that answers nothing and keeps every byte it is sent. What it got is read once its
// clients are done with it; a connection of its own marks the end of the ones they made.
class RecordingListener {
 public:
  RecordingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RecordingListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

  // Everything sent on the connections made so far, each read to its end: the clients must have
  // closed them.
  std::string received() {
    int marker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopback(port_);
    EXPECT_EQ(::connect(marker, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(marker, reinterpret_cast<sockaddr*>(&mine), &len);
    std::string out;
    for (;;) {
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      int c = ::accept(fd_, reinterpret_cast<sockaddr*>(&peer), &plen);
      if (c < 0) break;
      const bool is_marker = peer.sin_port == mine.sin_port;
      char buf[4096];
      for (ssize_t n = 0; !is_marker && (n = ::read(c, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
      ::close(c);
      if (is_marker) break;
    }
    ::close(marker);
    return out;
  }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(Routes, AHostNameThatWouldInjectProxyRequestsSendsNothing) {
  const std::string injected =
      "evil.example:22 HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET http://internal/ HTTP/1.1\r\nHost: internal";
  const std::string refused_name =
      R"(Invalid host name: "evil.example:22 HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET http://internal/ HTTP/1.1\r\nHost: internal")";
  const std::string label63(63, 'a');
  const std::string too_long = label63 + "." + label63 + "." + label63 + "." + label63 + ".example";  // 263 bytes
  RecordingListener proxy;
  struct Case {
    const char* name;
    std::function<asio::awaitable<std::expected<int, std::string>>()> route;
    std::string expected_error;
    std::string expected_received;
  };
  const std::vector<Case> cases{
      // A good name first: the listener shows what a proxy gets.
      {"http, good name",
       [&] { return ssh::open_http_route("127.0.0.1", proxy.port(), "target.example", 2200, std::nullopt, 300ms); },
       "HTTP CONNECT tunnel to target.example:2200 timed out",
       "CONNECT target.example:2200 HTTP/1.1\r\nHost: target.example:2200\r\n\r\n"},
      {"http, injected target",
       [&] { return ssh::open_http_route("127.0.0.1", proxy.port(), injected, 22, std::nullopt, 300ms); },
       "HTTP CONNECT tunnel: " + refused_name, ""},
      {"http, injected target with credentials",
       [&] {
         return ssh::open_http_route("127.0.0.1", proxy.port(), injected, 22, ProxyCredentials{"u", "p"}, 300ms);
       },
       "HTTP CONNECT tunnel: " + refused_name, ""},
      {"socks5, injected target",
       [&] { return ssh::open_socks5_route("127.0.0.1", proxy.port(), injected, 22, std::nullopt, 300ms); },
       "SOCKS5 proxy: " + refused_name, ""},
      {"socks5, name over 255 bytes",
       [&] { return ssh::open_socks5_route("127.0.0.1", proxy.port(), too_long, 22, std::nullopt, 300ms); },
       "SOCKS5 proxy: Invalid host name: \"" + too_long.substr(0, 100) + "\"...", ""},
      {"direct, injected target", [&] { return ssh::open_direct_route(injected, 22, 300ms); },
       "Connection: " + refused_name, ""},
  };
  for (const auto& c : cases) {
    auto r = app.run(c.route());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.expected_error) << c.name;
    const std::string got = proxy.received();
    EXPECT_EQ(got, c.expected_received) << c.name;
    EXPECT_EQ(got.find("X-Injected"), std::string::npos) << c.name;
  }
  // Through the jump host's channel: refused before the channel is asked for.
  auto err = app.run([&]() -> asio::awaitable<std::string> {
    auto jump = co_await connect_direct(server_->port());
    if (!jump) co_return "no jump";
    (void)co_await jump->auth_password(server_->user(), server_->password());
    auto fd = co_await ssh::open_jump_tunnel(*jump, injected, 22);
    co_return fd ? "opened" : fd.error().text;
  }());
  EXPECT_EQ(err, refused_name);
}

TEST_F(Routes, HandshakeLimitAppliesToASilentServer) {
  SilentListener silent;
  auto r = app.run([&]() -> asio::awaitable<ssh::SshResult<std::shared_ptr<ssh::SshConnection>>> {
    auto fd = co_await ssh::open_direct_route("127.0.0.1", silent.port());
    if (!fd) co_return std::unexpected(ssh::SshError{ssh::SshErrorKind::Other, fd.error()});
    co_return co_await handshake_fd(*fd, silent.port(), 300ms);
  }());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ssh::SshErrorKind::Timeout);
}

TEST_F(Routes, JumpHostChannelCarriesTheTargetConnection) {
  SshdServer target;
  auto out = app.run([&]() -> asio::awaitable<std::string> {
    auto jump = co_await connect_direct(server_->port());
    if (!jump) co_return "no jump";
    (void)co_await jump->auth_password(server_->user(), server_->password());
    auto fd = co_await ssh::open_jump_tunnel(*jump, "127.0.0.1", target.port());
    if (!fd) co_return "tunnel failed: " + fd.error().text;
    auto conn = co_await handshake_fd(*fd, target.port());
    if (!conn) co_return "handshake failed: " + conn.error().text;
    auto key = ssh::parse_private_key(target.keys().ed25519, std::nullopt);
    auto auth = co_await (*conn)->auth_publickey(target.user(), *key);
    if (!auth || *auth != ssh::AuthOutcome::Accepted) co_return "login failed";
    auto r = co_await exec(**conn, "echo through-jump; exit 4");
    co_return r.out + std::to_string(r.status.value_or(-1));
  }());
  EXPECT_EQ(out, "through-jump\n4");
}

TEST_F(Routes, JumpHostThatForbidsForwardingRefusesTheChannel) {
  SshdOptions o;
  o.allow_tcp_forwarding = false;
  SshdServer jump_server(o);
  auto err = app.run([&]() -> asio::awaitable<std::string> {
    auto jump = co_await connect_direct(jump_server.port());
    if (!jump) co_return "no jump";
    (void)co_await jump->auth_password(jump_server.user(), jump_server.password());
    auto fd = co_await ssh::open_jump_tunnel(*jump, "127.0.0.1", server_->port());
    co_return fd ? "opened" : fd.error().text;
  }());
  EXPECT_NE(err, "opened");
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace tessaline::test
