#include "monitor/monitor_connection.hpp"

#include <variant>

#include "monitor/monitor_storage.hpp"

namespace tessaline::monitor {

namespace {

using Fd = std::expected<int, std::string>;

constexpr const char* kUnknownHostKey = "Server host key is not among the stored known hosts";

std::string host_port(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

// The library's own configuration (but for the host-key types) with no keep-alive of ours (an idle monitor connection
// is let go after kMonitorIdleLimit instead of being held open), each transport step within the cycle's connect
// time-out and the handshake within twice that, the monitor's proxy ports, and no TCP keep-alive.
ssh::ConnectSettings monitor_connect_settings(std::uint64_t connect_timeout_secs) {
  ssh::ConnectSettings s;
  s.client = ssh::library_client_config();
  // Only keys already stored are accepted, so the monitor asks for the key types a session asks
  // for: the library's own order could settle on another of the same server's keys.
  s.client.host_keys = ssh::ssh_client_config().host_keys;
  s.step_limit = std::chrono::seconds(connect_timeout_secs);
  s.handshake_limit = std::chrono::duration_cast<std::chrono::milliseconds>(s.step_limit * 2);
  s.socks5_default_port = kMonitorSocks5DefaultPort;
  s.http_default_port = kMonitorHttpProxyDefaultPort;
  s.tcp_keepalive = false;
  return s;
}

asio::awaitable<Fd> open_proxy(const ssh::ProxyRoute& proxy, const ssh::ConnectionParams& p,
                               const ssh::ConnectSettings& s) {
  const bool http = proxy.kind == ssh::ProxyKind::Http;
  if (!proxy.host)
    co_return std::unexpected(std::string(http ? "HTTP proxy host is empty" : "SOCKS5 proxy host is empty"));
  auto proxy_port = ssh::proxy_port_of(proxy, s);
  if (!proxy_port) co_return std::unexpected(proxy_port.error());
  const std::string address = host_port(*proxy.host, *proxy_port);
  if (!http) {
    auto fd =
        co_await ssh::open_socks5_stream(*proxy.host, *proxy_port, p.host, p.port, std::nullopt, s.stream_options());
    if (fd) co_return *fd;
    if (fd.error().timed_out) co_return std::unexpected("SOCKS5 proxy " + address + " timed out");
    co_return std::unexpected("SOCKS5: " + fd.error().text);
  }
  auto fd = co_await ssh::open_http_stream(*proxy.host, *proxy_port, p.host, p.port, std::nullopt, s.stream_options());
  if (fd) co_return *fd;
  const ssh::RouteFailure& f = fd.error();
  if (f.step == ssh::RouteStep::Connect) {
    if (f.timed_out) co_return std::unexpected("HTTP proxy " + address + " timed out");
    co_return std::unexpected("HTTP proxy TCP: " + f.text);
  }
  if (f.timed_out) co_return std::unexpected("HTTP CONNECT to " + host_port(p.host, p.port) + " timed out");
  co_return std::unexpected("HTTP CONNECT: " + f.text);
}

// The monitor has no jump hosts: its details carry none, so a route is a proxy or direct.
asio::awaitable<Fd> open_route(const ssh::Route& route, const ssh::ConnectionParams& p, const ssh::ConnectSettings& s) {
  if (const auto* proxy = std::get_if<ssh::ProxyRoute>(&route)) co_return co_await open_proxy(*proxy, p, s);
  auto fd = co_await ssh::open_tcp_stream(p.host, p.port, s.stream_options());
  if (fd) co_return *fd;
  if (fd.error().timed_out) co_return std::unexpected("TCP connect to " + host_port(p.host, p.port) + " timed out");
  co_return std::unexpected("TCP: " + fd.error().text);
}

// One method only: the key when there is one, else the password; never keyboard-interactive.
asio::awaitable<std::expected<void, std::string>> authenticate(ssh::SshConnection& conn, const ssh::ConnectionParams& p,
                                                               const ssh::Login& login) {
  using Kind = ssh::FirstMethodResult::Kind;
  auto r = co_await ssh::authenticate_first_method(conn, login);
  const bool key = login.kind == ssh::AuthKind::PrivateKey;
  switch (r.kind) {
    case Kind::Accepted:
      co_return std::expected<void, std::string>{};
    case Kind::KeyUndecodable:
      co_return std::unexpected("Could not decode private key (wrong passphrase or unsupported format): " +
                                r.error.text);
    case Kind::Rejected:
      if (login.kind == ssh::AuthKind::None) break;
      co_return std::unexpected((key ? "publickey auth rejected by " : "password auth rejected by ") + p.username +
                                "@" + p.host);
    case Kind::Error:
      co_return std::unexpected((key ? "publickey: " : "password: ") + r.error.text);
  }
  co_return std::unexpected(std::string("auth failed"));
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<ssh::SshConnection>, std::string>> connect_monitor_session(
    const ssh::ConnectionParams& params, std::uint64_t connect_timeout_secs,
    const std::shared_ptr<vault::ConnectionLock>& conn) {
  auto creds = choose_monitor_credentials(params);
  if (!creds) co_return std::unexpected(creds.error());
  const ssh::Login login = ssh::parse_login(params.username, creds->private_key, creds->passphrase, creds->password);
  const ssh::ConnectSettings settings = monitor_connect_settings(connect_timeout_secs);
  const ssh::Route route = ssh::parse_route(params.proxy_type, params.proxy_host, params.proxy_port, std::nullopt);
  auto fd = co_await open_route(route, params, settings);
  if (!fd) co_return std::unexpected(fd.error());
  // Only a key the user has already accepted in an interactive connection passes; the monitor
  // never records one.
  ssh::HostKeyPolicy policy = [&params, &conn](const ssh::HostKey& key) -> asio::awaitable<bool> {
    ssh::ProfileKnownHosts known_hosts(conn);
    co_return ssh::check_known_host(known_hosts, params.host, params.port, key);
  };
  auto session = co_await ssh::run_handshake(*fd, settings, params.host, params.port, policy);
  if (!session) {
    switch (session.error().kind) {
      case ssh::HandshakeFailure::Kind::TimedOut:
        co_return std::unexpected("SSH handshake to " + host_port(params.host, params.port) + " timed out");
      case ssh::HandshakeFailure::Kind::HostKeyRefused:
        co_return std::unexpected(std::string("SSH connect: ") + kUnknownHostKey);
      case ssh::HandshakeFailure::Kind::Failed:
        co_return std::unexpected("SSH connect: " + session.error().error.text);
    }
  }
  auto authed = co_await authenticate(**session, params, login);
  if (!authed) {
    (*session)->disconnect();
    co_return std::unexpected(authed.error());
  }
  co_return *session;
}

}  // namespace tessaline::monitor
