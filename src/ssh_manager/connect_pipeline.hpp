// The steps every outgoing SSH connection is made of, shared by the interactive sessions and by the
// monitor, over the typed target of connect_target.hpp: the settings each kind of connection fills
// for itself, the route (open_route over the `open_*_stream` steps of the route headers), the
// handshake under the caller's host-key policy, and the one first login method. The steps log
// nothing and report typed failures: each caller words them with its own texts (along the route
// through its RouteObserver), and adds what only it does (a jump host, keyboard-interactive
// login, the session log).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ssh_manager/client_config.hpp"
#include "ssh_manager/connect_target.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/tcp_connect.hpp"

namespace tessaline::ssh {

// What a kind of connection uses for every step, filled by its owner so that neither takes the
// other's: the SSH client configuration, the limit of each transport step (counted afresh for
// each), the handshake limit, how long a login step waits for a silent server, the proxy ports
// when a server names none, and TCP keep-alive.
struct ConnectSettings {
  ClientConfig client;
  std::chrono::steady_clock::duration step_limit = kTcpConnectLimit;
  std::chrono::milliseconds handshake_limit{15'000};
  std::chrono::milliseconds answer_silence_limit = kAnswerSilenceLimit;
  std::uint16_t socks5_default_port = 1080;
  std::uint16_t http_default_port = 8080;
  bool tcp_keepalive = true;

  StreamOptions stream_options() const { return {step_limit, tcp_keepalive}; }
};

// The proxy's port: the stored one when it is a valid port, else the settings' default for the kind.
std::expected<std::uint16_t, std::string> proxy_port_of(const ProxyRoute& proxy, const ConnectSettings& settings);

// What one kind of connection says along its route: the lines it logs and the texts its failures
// carry. open_route takes the steps; each failure's text is the observer's answer.
class RouteObserver {
 public:
  virtual ~RouteObserver() = default;
  // The route names a proxy without a host.
  virtual std::string proxy_host_missing(ProxyKind kind) = 0;
  // A proxy host refused before it is shown or contacted; none is refused unless a side says so.
  virtual std::optional<std::string> proxy_host_refused(ProxyKind kind, const std::string& host);
  // The stored proxy port is no TCP port; `error` is checked_port's text.
  virtual std::string proxy_port_refused(const std::string& error) = 0;
  virtual void leg_opening(const RouteLeg& leg);
  virtual void leg_opened(const RouteLeg& leg);
  virtual std::string leg_failed(const RouteLeg& leg, const RouteFailure& failure) = 0;
  // The route through a jump host: only a side that follows jump hosts has one to open.
  virtual asio::awaitable<std::expected<int, std::string>> open_jump_leg(const JumpRoute& jump, const std::string& host,
                                                                         std::uint16_t port) = 0;
};

// A connected descriptor to host:port along the route (a jump host's through the observer), each
// transport step within the settings' limit, or the observer's text for the first failure.
asio::awaitable<std::expected<int, std::string>> open_route(const Route& route, const std::string& host,
                                                            std::uint16_t port, const ConnectSettings& settings,
                                                            RouteObserver& observer);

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
