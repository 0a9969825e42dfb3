#include "ssh_manager/connect_pipeline.hpp"

#include "ssh_manager/http_connect_connector.hpp"
#include "ssh_manager/private_keys.hpp"
#include "ssh_manager/socks5_connector.hpp"

namespace tessaline::ssh {

std::expected<std::uint16_t, std::string> proxy_port_of(const ProxyRoute& proxy, const ConnectSettings& settings) {
  if (proxy.port) return checked_port(*proxy.port);
  return proxy.kind == ProxyKind::Http ? settings.http_default_port : settings.socks5_default_port;
}

std::optional<std::string> RouteObserver::proxy_host_refused(ProxyKind, const std::string&) { return std::nullopt; }
void RouteObserver::leg_opening(const RouteLeg&) {}
void RouteObserver::leg_opened(const RouteLeg&) {}

namespace {

asio::awaitable<RouteResult<int>> open_leg(const RouteLeg& leg, StreamOptions options) {
  switch (leg.kind) {
    case RouteLeg::Kind::Socks5:
      co_return co_await open_socks5_stream(leg.proxy_host, leg.proxy_port, leg.target_host, leg.target_port,
                                            std::nullopt, options);
    case RouteLeg::Kind::Http:
      co_return co_await open_http_stream(leg.proxy_host, leg.proxy_port, leg.target_host, leg.target_port,
                                          std::nullopt, options);
    case RouteLeg::Kind::Direct:
      break;
  }
  co_return co_await open_tcp_stream(leg.target_host, leg.target_port, options);
}

}  // namespace

asio::awaitable<std::expected<int, std::string>> open_route(const Route& route, const std::string& host,
                                                            std::uint16_t port, const ConnectSettings& settings,
                                                            RouteObserver& observer) {
  if (const auto* jump = std::get_if<JumpRoute>(&route)) co_return co_await observer.open_jump_leg(*jump, host, port);
  RouteLeg leg{RouteLeg::Kind::Direct, {}, 0, host, port};
  if (const auto* proxy = std::get_if<ProxyRoute>(&route)) {
    if (!proxy->host) co_return std::unexpected(observer.proxy_host_missing(proxy->kind));
    if (auto refused = observer.proxy_host_refused(proxy->kind, *proxy->host)) co_return std::unexpected(*refused);
    auto proxy_port = proxy_port_of(*proxy, settings);
    if (!proxy_port) co_return std::unexpected(observer.proxy_port_refused(proxy_port.error()));
    leg.kind = proxy->kind == ProxyKind::Http ? RouteLeg::Kind::Http : RouteLeg::Kind::Socks5;
    leg.proxy_host = *proxy->host;
    leg.proxy_port = *proxy_port;
  }
  observer.leg_opening(leg);
  auto fd = co_await open_leg(leg, settings.stream_options());
  if (!fd) co_return std::unexpected(observer.leg_failed(leg, fd.error()));
  observer.leg_opened(leg);
  co_return *fd;
}

asio::awaitable<std::expected<std::shared_ptr<SshConnection>, HandshakeFailure>> run_handshake(
    int fd, const ConnectSettings& settings, const std::string& host, std::uint16_t port,
    const HostKeyPolicy& accept_host_key) {
  using Kind = HandshakeFailure::Kind;
  auto conn = co_await SshConnection::connect(fd, settings.client, host, port, settings.handshake_limit,
                                              settings.answer_silence_limit);
  if (!conn) {
    Kind kind = conn.error().kind == SshErrorKind::Timeout ? Kind::TimedOut : Kind::Failed;
    co_return std::unexpected(HandshakeFailure{kind, conn.error()});
  }
  if (!co_await accept_host_key((*conn)->host_key())) {
    (*conn)->disconnect();
    co_return std::unexpected(HandshakeFailure{Kind::HostKeyRefused, {}});
  }
  co_return *conn;
}

asio::awaitable<FirstMethodResult> authenticate_first_method(SshConnection& conn, const Login& login) {
  using Kind = FirstMethodResult::Kind;
  SshResult<AuthOutcome> outcome = AuthOutcome::Rejected;
  switch (login.method()) {
    case AuthKind::PrivateKey: {
      auto key = parse_private_key(*login.private_key, login.passphrase);
      if (!key) co_return FirstMethodResult{Kind::KeyUndecodable, key.error()};
      outcome = co_await conn.auth_publickey(login.user, *key);
      break;
    }
    case AuthKind::Password:
      outcome = co_await conn.auth_password(login.user, *login.password);
      break;
    case AuthKind::None:
      co_return FirstMethodResult{Kind::Rejected, {}};
  }
  if (!outcome) co_return FirstMethodResult{Kind::Error, outcome.error()};
  co_return FirstMethodResult{*outcome == AuthOutcome::Accepted ? Kind::Accepted : Kind::Rejected, {}};
}

}  // namespace tessaline::ssh
