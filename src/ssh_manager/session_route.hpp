// The interactive session's side of a connect attempt, apart from the attempt's own steps: what
// the steps share (AttemptScope), the login step that the target and a jump host both take, and
// SessionRoute, the session's RouteObserver: the log lines and texts of each leg, and the leg
// through a jump host (its own handshake, host-key prompt and login, then a channel to the target).
// Every failure along the route is logged here once; the attempt only reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ssh_manager/connect_pipeline.hpp"
#include "ssh_manager/connection_worker.hpp"

namespace tessaline::ssh {

// What every step of one attempt uses: where its lines go, the profile, the limits and settings.
struct AttemptScope {
  App& app;
  std::string session_id;
  std::shared_ptr<SshState> state;
  std::shared_ptr<ConnectionStore> store;  // null for a quick connection without a profile
  ConnectLimits limits;
  ConnectSettings settings;

  void log(std::string_view msg, std::string_view type) const;
  void jump_log(std::string_view msg, std::string_view type) const;

  // The host-key check of one handshake, the target's or the jump host's; `outcome` receives the
  // verdict. Without a profile every key is asked for and nothing is stored.
  SessionHandler host_key_handler(OneShotReceiver<bool> answer, const std::string& nonce, const std::string& host,
                                  std::uint16_t port, std::shared_ptr<std::atomic<std::uint8_t>> outcome,
                                  std::shared_ptr<ForwardTargets> forward_targets) const;
};

// Every connection of a session, its jump host's included: the full algorithm lists with
// keep-alive, TCP keep-alive on every socket, the request's limits.
ConnectSettings session_connect_settings(const ConnectLimits& limits);

// Why a handshake's host key was refused, from the handler's verdict.
std::string host_key_reason(const SessionHandler& handler);

// A stored login as a session logs in with it: the user name it settled on, a password given
// with the request in place of the stored one, and a key pasted from a Windows file decoding like
// any other.
Login session_login(const Login& stored, std::string user, const std::optional<std::string>& password_override);

enum class LoginOf { Target, JumpHost };

// The login gave up on a server that sent nothing for the silence limit: the connection is dead,
// so no further method is tried on it.
bool server_fell_silent(const KbiResult& outcome);

// The login's first method with the lines of whose login it is.
asio::awaitable<KbiResult> first_method(const AttemptScope& scope, SshConnection& conn, const Login& login,
                                        LoginOf whose);

class SessionRoute final : public RouteObserver {
 public:
  // `jump` receives the jump host's connection once its handshake is done; the attempt keeps it
  // for the session's life or drops it when the attempt fails.
  SessionRoute(const AttemptScope& scope, std::shared_ptr<SshConnection>& jump) : scope_(scope), jump_(jump) {}

  std::string proxy_host_missing(ProxyKind kind) override;
  std::optional<std::string> proxy_host_refused(ProxyKind kind, const std::string& host) override;
  std::string proxy_port_refused(const std::string& error) override;
  void leg_opening(const RouteLeg& leg) override;
  void leg_opened(const RouteLeg& leg) override;
  std::string leg_failed(const RouteLeg& leg, const RouteFailure& failure) override;
  asio::awaitable<std::expected<int, std::string>> open_jump_leg(const JumpRoute& jump, const std::string& host,
                                                                 std::uint16_t port) override;

 private:
  std::string failed(std::string reason);
  asio::awaitable<std::expected<void, std::string>> connect_jump_host(std::int32_t server_id);
  asio::awaitable<std::expected<void, std::string>> log_in_to_jump_host(const std::string& user,
                                                                        const std::string& nonce, const Login& login);

  const AttemptScope& scope_;
  std::shared_ptr<SshConnection>& jump_;
};

}  // namespace tessaline::ssh
