#include "monitor/monitor_connection.hpp"

#include "monitor/monitor_storage.hpp"
#include "ssh_manager/connect_pipeline.hpp"
#include "ssh_manager/host_key_check.hpp"
#include "ssh_manager/profile_connection_store.hpp"

namespace tessaline::monitor {

namespace {

using Fd = std::expected<int, std::string>;

constexpr const char* kUnknownHostKey = "Server host key is not among the stored known hosts";
constexpr const char* kNoJumpHost = "The monitor connects without jump hosts";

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

// The monitor's texts along a route. It never follows a jump host: resolve_connection gives it
// none, so a target that names one was made by hand.
class MonitorRoute final : public ssh::RouteObserver {
 public:
  std::string proxy_host_missing(ssh::ProxyKind kind) override {
    return kind == ssh::ProxyKind::Http ? "HTTP proxy host is empty" : "SOCKS5 proxy host is empty";
  }
  std::string proxy_port_refused(const std::string& error) override { return error; }
  std::string leg_failed(const ssh::RouteLeg& leg, const ssh::RouteFailure& f) override {
    const std::string proxy = host_port(leg.proxy_host, leg.proxy_port);
    const std::string target = host_port(leg.target_host, leg.target_port);
    switch (leg.kind) {
      case ssh::RouteLeg::Kind::Socks5:
        return f.timed_out ? "SOCKS5 proxy " + proxy + " timed out" : "SOCKS5: " + f.text;
      case ssh::RouteLeg::Kind::Http:
        if (f.step == ssh::RouteStep::Connect)
          return f.timed_out ? "HTTP proxy " + proxy + " timed out" : "HTTP proxy TCP: " + f.text;
        return f.timed_out ? "HTTP CONNECT to " + target + " timed out" : "HTTP CONNECT: " + f.text;
      case ssh::RouteLeg::Kind::Direct:
        break;
    }
    return f.timed_out ? "TCP connect to " + target + " timed out" : "TCP: " + f.text;
  }
  asio::awaitable<Fd> open_jump_leg(const ssh::JumpRoute&, const std::string&, std::uint16_t) override {
    co_return std::unexpected(std::string(kNoJumpHost));
  }
};

// One method only: the key when there is one, else the password; never keyboard-interactive.
asio::awaitable<std::expected<void, std::string>> authenticate(ssh::SshConnection& conn, const std::string& host,
                                                               const ssh::Login& login) {
  using Kind = ssh::FirstMethodResult::Kind;
  auto r = co_await ssh::authenticate_first_method(conn, login);
  const bool key = login.method() == ssh::AuthKind::PrivateKey;
  switch (r.kind) {
    case Kind::Accepted:
      co_return std::expected<void, std::string>{};
    case Kind::KeyUndecodable:
      co_return std::unexpected("Could not decode private key (wrong passphrase or unsupported format): " +
                                r.error.text);
    case Kind::Rejected:
      if (login.method() == ssh::AuthKind::None) break;
      co_return std::unexpected((key ? "publickey auth rejected by " : "password auth rejected by ") + login.user +
                                "@" + host);
    case Kind::Error:
      co_return std::unexpected((key ? "publickey: " : "password: ") + r.error.text);
  }
  co_return std::unexpected(std::string("auth failed"));
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<ssh::SshConnection>, std::string>> connect_monitor_session(
    const ssh::ConnectTarget& target, std::uint64_t connect_timeout_secs,
    const std::shared_ptr<vault::ConnectionLock>& conn) {
  auto login = choose_monitor_credentials(target.login);
  if (!login) co_return std::unexpected(login.error());
  auto port = ssh::checked_port(target.port);
  if (!port) co_return std::unexpected(port.error());
  const ssh::ConnectSettings settings = monitor_connect_settings(connect_timeout_secs);
  MonitorRoute route;
  auto fd = co_await ssh::open_route(target.route, target.host, *port, settings, route);
  if (!fd) co_return std::unexpected(fd.error());
  // Only a key the user has already accepted in an interactive connection passes; the monitor
  // never records one.
  const std::uint16_t known_port = *port;
  ssh::HostKeyPolicy policy = [&target, known_port, &conn](const ssh::HostKey& key) -> asio::awaitable<bool> {
    ssh::ProfileKnownHosts known_hosts(conn);
    co_return ssh::check_known_host(known_hosts, target.host, known_port, key);
  };
  auto session = co_await ssh::run_handshake(*fd, settings, target.host, *port, policy);
  if (!session) {
    switch (session.error().kind) {
      case ssh::HandshakeFailure::Kind::TimedOut:
        co_return std::unexpected("SSH handshake to " + host_port(target.host, *port) + " timed out");
      case ssh::HandshakeFailure::Kind::HostKeyRefused:
        co_return std::unexpected(std::string("SSH connect: ") + kUnknownHostKey);
      case ssh::HandshakeFailure::Kind::Failed:
        co_return std::unexpected("SSH connect: " + session.error().error.text);
    }
  }
  auto authed = co_await authenticate(**session, target.host, *login);
  if (!authed) {
    (*session)->disconnect();
    co_return std::unexpected(authed.error());
  }
  co_return *session;
}

}  // namespace tessaline::monitor
