// The steps every outgoing SSH connection is made of, shared by the interactive sessions and by the
// monitor: the route and the login read once from stored texts into typed values, the settings
// each kind of connection fills for itself, the transport (the `open_*_stream` steps of the route
// headers), the handshake under the caller's host-key policy, and the one first login method.
// The steps report typed failures and log nothing: each caller words them with its own texts, and
// adds what only it does (a jump host, keyboard-interactive login, the session log).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/secret.hpp"
#include "ssh_manager/client_config.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/tcp_connect.hpp"

namespace tessaline::ssh {

enum class ProxyKind { Socks5, Http };

struct DirectRoute {};
struct ProxyRoute {
  ProxyKind kind = ProxyKind::Socks5;
  std::optional<std::string> host;   // none when absent or empty
  std::optional<std::int64_t> port;  // as stored: checked when the route is taken
};
struct JumpRoute {
  std::int32_t server_id = 0;
};
using Route = std::variant<DirectRoute, ProxyRoute, JumpRoute>;

// A jump host wins over any proxy; the proxy type is compared exactly ("socks5", "http"), so
// every other text ("none", empty, another spelling or case) connects directly.
Route parse_route(std::string_view proxy_type, const std::optional<std::string>& proxy_host,
                  std::optional<std::int64_t> proxy_port, std::optional<std::int32_t> jump_host_id);

// What a kind of connection uses for every step, filled by its owner so that neither takes the
// other's: the SSH client configuration, the limit of each transport step (counted afresh for
// each), the handshake limit, the proxy ports when a server names none, and TCP keep-alive.
struct ConnectSettings {
  ClientConfig client;
  std::chrono::steady_clock::duration step_limit = kTcpConnectLimit;
  std::chrono::milliseconds handshake_limit{15'000};
  std::uint16_t socks5_default_port = 1080;
  std::uint16_t http_default_port = 8080;
  bool tcp_keepalive = true;

  StreamOptions stream_options() const { return {step_limit, tcp_keepalive}; }
};

// The proxy's port: the stored one when it is a valid port, else the settings' default for the kind.
std::expected<std::uint16_t, std::string> proxy_port_of(const ProxyRoute& proxy, const ConnectSettings& settings);

// The handshake's host-key check: accept (true) or refuse the server's key. The check runs after
// the handshake limit, so a user's thinking time does not count against it.
using HostKeyPolicy = std::function<asio::awaitable<bool>(const HostKey&)>;

struct HandshakeFailure {
  enum class Kind {
    TimedOut,        // no outcome within the handshake limit
    Failed,          // the SSH layer's error
    HostKeyRefused,  // the policy refused the key; the connection is closed
  } kind = Kind::Failed;
  SshError error;
};

// Runs the SSH handshake over a connected descriptor (which it owns from here on) and the policy.
asio::awaitable<std::expected<std::shared_ptr<SshConnection>, HandshakeFailure>> run_handshake(
    int fd, const ConnectSettings& settings, const std::string& host, std::uint16_t port,
    const HostKeyPolicy& accept_host_key);

enum class AuthKind { PrivateKey, Password, None };

// The one first method of a login: the key when there is one (a stored password then stays
// unused, whatever becomes of the key), else the password, else none.
struct Login {
  std::string user;
  AuthKind kind = AuthKind::None;
  std::string key_text;
  std::optional<std::string> passphrase;
  std::string password;

  Login() = default;
  Login(const Login&) = default;
  Login(Login&&) = default;
  Login& operator=(const Login&) = default;
  Login& operator=(Login&&) = default;
  ~Login() {
    wipe_string(key_text);
    wipe_string(password);
    if (passphrase) wipe_string(*passphrase);
  }
};

Login parse_login(std::string user, const std::optional<std::string>& private_key,
                  const std::optional<std::string>& passphrase, const std::optional<std::string>& password);

struct FirstMethodResult {
  enum class Kind {
    Accepted,
    Rejected,        // the server said no, or the login carries no method
    KeyUndecodable,  // the key text did not decode; nothing was sent
    Error,           // the SSH layer failed
  } kind = Kind::Rejected;
  SshError error;
};

asio::awaitable<FirstMethodResult> authenticate_first_method(SshConnection& conn, const Login& login);

}  // namespace tessaline::ssh
