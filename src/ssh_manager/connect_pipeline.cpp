#include "ssh_manager/connect_pipeline.hpp"

#include "ssh_manager/private_keys.hpp"

namespace tessaline::ssh {

Route parse_route(std::string_view proxy_type, const std::optional<std::string>& proxy_host,
                  std::optional<std::int64_t> proxy_port, std::optional<std::int32_t> jump_host_id) {
  if (jump_host_id) return JumpRoute{*jump_host_id};
  if (proxy_type != "socks5" && proxy_type != "http") return DirectRoute{};
  ProxyRoute proxy;
  proxy.kind = proxy_type == "http" ? ProxyKind::Http : ProxyKind::Socks5;
  if (proxy_host && !proxy_host->empty()) proxy.host = *proxy_host;
  proxy.port = proxy_port;
  return proxy;
}

std::expected<std::uint16_t, std::string> proxy_port_of(const ProxyRoute& proxy, const ConnectSettings& settings) {
  if (proxy.port) return checked_port(*proxy.port);
  return proxy.kind == ProxyKind::Http ? settings.http_default_port : settings.socks5_default_port;
}

asio::awaitable<std::expected<std::shared_ptr<SshConnection>, HandshakeFailure>> run_handshake(
    int fd, const ConnectSettings& settings, const std::string& host, std::uint16_t port,
    const HostKeyPolicy& accept_host_key) {
  using Kind = HandshakeFailure::Kind;
  auto conn = co_await SshConnection::connect(fd, settings.client, host, port, settings.handshake_limit);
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

Login parse_login(std::string user, const std::optional<std::string>& private_key,
                  const std::optional<std::string>& passphrase, const std::optional<std::string>& password) {
  Login login;
  login.user = std::move(user);
  if (private_key) {
    login.kind = AuthKind::PrivateKey;
    login.key_text = *private_key;
    login.passphrase = passphrase;
  } else if (password) {
    login.kind = AuthKind::Password;
    login.password = *password;
  }
  return login;
}

asio::awaitable<FirstMethodResult> authenticate_first_method(SshConnection& conn, const Login& login) {
  using Kind = FirstMethodResult::Kind;
  SshResult<AuthOutcome> outcome = AuthOutcome::Rejected;
  switch (login.kind) {
    case AuthKind::PrivateKey: {
      auto key = parse_private_key(login.key_text, login.passphrase);
      if (!key) co_return FirstMethodResult{Kind::KeyUndecodable, key.error()};
      outcome = co_await conn.auth_publickey(login.user, *key);
      break;
    }
    case AuthKind::Password:
      outcome = co_await conn.auth_password(login.user, login.password);
      break;
    case AuthKind::None:
      co_return FirstMethodResult{Kind::Rejected, {}};
  }
  if (!outcome) co_return FirstMethodResult{Kind::Error, outcome.error()};
  co_return FirstMethodResult{*outcome == AuthOutcome::Accepted ? Kind::Accepted : Kind::Rejected, {}};
}

}  // namespace tessaline::ssh
