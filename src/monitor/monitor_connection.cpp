#include "monitor/monitor_connection.hpp"

#include "lib/own_strand.hpp"
#include "lib/secret.hpp"
#include "monitor/monitor_storage.hpp"

namespace tessaline::monitor {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using Fd = std::expected<int, std::string>;

constexpr const char* kUnknownHostKey = "Server host key is not among the stored known hosts";

std::string host_port(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

asio::awaitable<std::expected<void, std::string>> socks5_exchange(asio::ip::tcp::socket& socket,
                                                                  const std::string& proxy_host,
                                                                  std::uint16_t proxy_port, const std::string& host,
                                                                  std::uint16_t port, Clock::duration limit) {
  auto sock = co_await ssh::tcp_connect(proxy_host, proxy_port, limit);
  if (!sock) co_return std::unexpected(sock.error().text);
  socket = std::move(*sock);
  const std::optional<ssh::ProxyCredentials> no_login;
  co_return co_await ssh::socks5_handshake(socket, host, port, no_login);
}

asio::awaitable<Fd> open_socks5(const ssh::ConnectionParams& p, Clock::duration limit) {
  if (!p.proxy_host) co_return std::unexpected(std::string("SOCKS5 proxy host is empty"));
  std::uint16_t proxy_port = p.proxy_port.value_or(kMonitorSocks5DefaultPort);
  std::string proxy = host_port(*p.proxy_host, proxy_port);
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  auto r = co_await run_on_own_strand(socks5_exchange(socket, *p.proxy_host, proxy_port, p.host, p.port, limit) ||
                                      sleep_for(limit));
  if (r.index() == 1) co_return std::unexpected("SOCKS5 proxy " + proxy + " timed out");
  if (auto& res = std::get<0>(r); !res) co_return std::unexpected("SOCKS5: " + res.error());
  co_return ssh::release_fd(socket);
}

asio::awaitable<Fd> open_http(const ssh::ConnectionParams& p, Clock::duration limit) {
  if (!p.proxy_host) co_return std::unexpected(std::string("HTTP proxy host is empty"));
  std::uint16_t proxy_port = p.proxy_port.value_or(kMonitorHttpProxyDefaultPort);
  std::string proxy = host_port(*p.proxy_host, proxy_port);
  auto sock = co_await ssh::tcp_connect(*p.proxy_host, proxy_port, limit);
  if (!sock) {
    if (sock.error().timed_out) co_return std::unexpected("HTTP proxy " + proxy + " timed out");
    co_return std::unexpected("HTTP proxy TCP: " + sock.error().text);
  }
  asio::error_code ignored;
  sock->set_option(asio::ip::tcp::no_delay(true), ignored);
  const std::optional<ssh::ProxyCredentials> no_login;
  auto r = co_await run_on_own_strand(ssh::http_connect_handshake(*sock, p.host, p.port, no_login) || sleep_for(limit));
  if (r.index() == 1) co_return std::unexpected("HTTP CONNECT to " + host_port(p.host, p.port) + " timed out");
  if (auto& res = std::get<0>(r); !res) co_return std::unexpected("HTTP CONNECT: " + res.error());
  co_return ssh::release_fd(*sock);
}

asio::awaitable<Fd> open_direct(const ssh::ConnectionParams& p, Clock::duration limit) {
  auto sock = co_await ssh::tcp_connect(p.host, p.port, limit);
  if (!sock) {
    if (sock.error().timed_out) co_return std::unexpected("TCP connect to " + host_port(p.host, p.port) + " timed out");
    co_return std::unexpected("TCP: " + sock.error().text);
  }
  asio::error_code ignored;
  sock->set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return ssh::release_fd(*sock);
}

// The library's settings with no keep-alive of our own: an idle monitor connection is let go
// after kMonitorIdleLimit instead of being held open.
ssh::ClientConfig monitor_client_config() {
  ssh::ClientConfig config = ssh::ssh_client_config();
  config.keepalive_interval = std::chrono::seconds(0);
  return config;
}

asio::awaitable<std::expected<void, std::string>> authenticate(ssh::SshConnection& conn, const ssh::ConnectionParams& p,
                                                               const MonitorCredentials& creds) {
  std::string last_error;
  if (creds.private_key) {
    auto key = ssh::parse_private_key(*creds.private_key, creds.passphrase);
    if (!key) {
      last_error = "Could not decode private key (wrong passphrase or unsupported format): " + key.error().text;
    } else {
      auto r = co_await conn.auth_publickey(p.username, *key);
      if (r && *r == ssh::AuthOutcome::Accepted) co_return std::expected<void, std::string>{};
      last_error = r ? "publickey auth rejected by " + p.username + "@" + p.host : "publickey: " + r.error().text;
    }
  } else if (creds.password) {
    auto r = co_await conn.auth_password(p.username, *creds.password);
    if (r && *r == ssh::AuthOutcome::Accepted) co_return std::expected<void, std::string>{};
    last_error = r ? "password auth rejected by " + p.username + "@" + p.host : "password: " + r.error().text;
  }
  co_return std::unexpected(last_error.empty() ? std::string("auth failed") : last_error);
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<ssh::SshConnection>, std::string>> connect_monitor_session(
    const ssh::ConnectionParams& params, std::uint64_t connect_timeout_secs,
    const std::shared_ptr<vault::ConnectionLock>& conn) {
  auto creds = choose_monitor_credentials(params);
  if (!creds) co_return std::unexpected(creds.error());
  ssh::ClientConfig config = monitor_client_config();
  const auto limit = std::chrono::seconds(connect_timeout_secs);
  Fd fd = std::unexpected(std::string());
  if (params.proxy_type == "socks5") {
    fd = co_await open_socks5(params, limit);
  } else if (params.proxy_type == "http") {
    fd = co_await open_http(params, limit);
  } else {
    fd = co_await open_direct(params, limit);
  }
  if (!fd) co_return std::unexpected(fd.error());
  const auto handshake_limit = std::chrono::duration_cast<std::chrono::milliseconds>(limit * 2);
  auto session = co_await ssh::SshConnection::connect(*fd, config, params.host, params.port, handshake_limit);
  if (!session) {
    if (session.error().kind == ssh::SshErrorKind::Timeout)
      co_return std::unexpected("SSH handshake to " + host_port(params.host, params.port) + " timed out");
    co_return std::unexpected("SSH connect: " + session.error().text);
  }
  // Only a key the user has already accepted in an interactive connection passes; the monitor
  // never records one.
  ssh::ProfileKnownHosts known_hosts(conn);
  if (!ssh::check_known_host(known_hosts, params.host, params.port, (*session)->host_key())) {
    (*session)->disconnect();
    co_return std::unexpected(std::string("SSH connect: ") + kUnknownHostKey);
  }
  auto authed = co_await authenticate(**session, params, *creds);
  if (!authed) {
    (*session)->disconnect();
    co_return std::unexpected(authed.error());
  }
  co_return *session;
}

}  // namespace tessaline::monitor
