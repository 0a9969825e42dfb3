/*
 * Carries a session's connect attempt over its route and puts each stage into the session log. For
 * direct and proxy legs, SessionRoute words the lines and hands failure texts back to the caller.
 * A jump leg does its own work: it resolves the stored host, opens a TCP stream, checks the host
 * key, logs in and then opens a tunnel to the target. The lower jump steps return bare failure
 * texts, which open_jump_leg labels and logs once. The scope and the jump connection are held by
 * reference, so both must outlive the route.
 */
#include "ssh_manager/session_route.hpp"

#include "lib/unicode_space.hpp"
#include "ssh_manager/client_config.hpp"
#include "ssh_manager/connection_errors.hpp"
#include "ssh_manager/host_name.hpp"
#include "ssh_manager/http_connect_connector.hpp"
#include "ssh_manager/jump_route.hpp"
#include "ssh_manager/private_keys.hpp"
#include "ssh_manager/session_log.hpp"
#include "ssh_manager/socks5_connector.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

void AttemptScope::log(std::string_view msg, std::string_view type) const {
  emit_session_log(app, session_id, msg, type);
}

void AttemptScope::jump_log(std::string_view msg, std::string_view type) const {
  emit_jump_log(app, session_id, msg, type);
}

SessionHandler AttemptScope::host_key_handler(OneShotReceiver<bool> answer, const std::string& nonce,
                                              const std::string& host, std::uint16_t port,
                                              std::shared_ptr<std::atomic<std::uint8_t>> outcome,
                                              std::shared_ptr<ForwardTargets> forward_targets) const {
  SessionHandler h;
  h.pending_answer = std::move(answer);
  h.app = &app;
  h.session_id = session_id;
  h.nonce = nonce;
  h.host = host;
  // Without a store the handler gets a null known-hosts pointer.
  h.known_hosts = store ? store->known_hosts() : nullptr;
  h.host_key_outcome = std::move(outcome);
  h.forward_targets = std::move(forward_targets);
  h.port = port;
  h.prompt_limit = limits.host_key_prompt;
  return h;
}

// A rejection, or an error of another kind, gives false, so the caller may still try
// keyboard-interactive on the same connection.
bool server_fell_silent(const KbiResult& outcome) {
  return outcome.kind == KbiResult::Kind::Error && outcome.error.kind == SshErrorKind::Timeout;
}

ConnectSettings session_connect_settings(const ConnectLimits& limits) {
  ConnectSettings s;
  s.client = ssh_client_config();
  // This limit is also the one quoted to the user when a jump host does not respond.
  s.step_limit = limits.tcp;
  s.handshake_limit = limits.handshake;
  s.answer_silence_limit = limits.answer_silence;
  s.socks5_default_port = kDefaultSocks5Port;
  s.http_default_port = kDefaultHttpProxyPort;
  s.tcp_keepalive = true;
  return s;
}

// Reads the outcome shared with the handler, so it is meaningful once the handshake has ended; the
// pointer must not be null. The timeout text quotes the handler's own prompt limit.
std::string host_key_reason(const SessionHandler& handler) {
  switch (handler.host_key_outcome->load()) {
    case kHostKeyRejected:
      return "Host key was not approved. Reconnect to see the fingerprint prompt again.";
    case kHostKeyPromptTimedOut:
      return format_text("Host key prompt timed out — Reconnect and approve the fingerprint within {}.",
                         limit_text(handler.prompt_limit));
    default:
      // Refused without the user's verdict (broken store, second prompt): still a host-key
      // refusal, never a negotiation failure.
      return failure_message(ConnectFailureKind::HostKeyRejected, "");
  }
}

Login session_login(const Login& stored, std::string user, const std::optional<std::string>& password_override) {
  Login login = stored;
  login.user = std::move(user);
  // Presence is what counts: an override holding an empty string still replaces the stored
  // password, while an absent one leaves it.
  if (password_override) login.password = password_override;
  if (login.private_key) login.private_key = normalize_crlf(*login.private_key);
  return login;
}

// Reports the first method as a KbiResult, so that a caller can overwrite it with a later
// keyboard-interactive result and judge both alike. For a jump host, missing credentials and an
// unreadable key are not logged here; the error text travels up to open_jump_leg instead.
asio::awaitable<KbiResult> first_method(const AttemptScope& scope, SshConnection& conn, const Login& login,
                                        LoginOf whose) {
  const bool jump = whose == LoginOf::JumpHost;
  const bool key = login.method() == AuthKind::PrivateKey;
  if (login.method() == AuthKind::None) {
    if (!jump) scope.log("Neither private key nor password auth credentials provided.", "error");
  } else if (jump) {
    scope.jump_log(key ? "Jump host: private key authentication..." : "Jump host: password authentication...", "info");
  } else {
    scope.log(key ? "Attempting Private Key Authentication..." : "Attempting Password Authentication...", "info");
  }
  // Runs even when the login has neither key nor password; the result then decides what the caller
  // does next.
  auto r = co_await authenticate_first_method(conn, login);
  switch (r.kind) {
    case FirstMethodResult::Kind::Accepted:
      co_return KbiResult{KbiResult::Kind::Accepted, {}};
    case FirstMethodResult::Kind::Rejected:
      co_return KbiResult{KbiResult::Kind::Rejected, {}};
    case FirstMethodResult::Kind::KeyUndecodable:
      if (!jump) scope.log("Failed to parse private key: " + r.error.text, "error");
      break;
    case FirstMethodResult::Kind::Error:
      break;
  }
  // An undecodable key ends as an Error like the rest, so it does not by itself rule out
  // keyboard-interactive.
  co_return KbiResult{KbiResult::Kind::Error, r.error};
}

// Returns the text it logged, so callers can log and report a failure in one expression. A text
// that has passed through here must not be logged again further up.
std::string SessionRoute::failed(std::string reason) {
  scope_.log(reason, "error");
  return reason;
}

// Bypasses failed() because the two texts differ: the log line carries an "Error: " prefix, the
// returned reason does not.
std::string SessionRoute::proxy_host_missing(ProxyKind kind) {
  std::string reason = kind == ProxyKind::Http ? "HTTP Proxy Host is empty" : "SOCKS5 Proxy Host is empty";
  scope_.log("Error: " + reason, "error");
  return reason;
}

// Checked here as well as in the connectors: the log lines show the proxy's name.
std::optional<std::string> SessionRoute::proxy_host_refused(ProxyKind kind, const std::string& host) {
  // An empty optional means the name is accepted; a value is the refusal, already logged.
  auto valid = check_host_name(host);
  if (valid) return std::nullopt;
  return failed((kind == ProxyKind::Http ? "HTTP proxy: " : "SOCKS5 proxy: ") + valid.error());
}

std::string SessionRoute::proxy_port_refused(const std::string& error) { return failed("Proxy " + error); }

void SessionRoute::leg_opening(const RouteLeg& leg) {
  switch (leg.kind) {
    case RouteLeg::Kind::Http:
      scope_.log(format_text("Connecting via HTTP Proxy {}:{}...", leg.proxy_host, leg.proxy_port), "info");
      scope_.log(format_text("Requesting HTTP CONNECT tunnel to {}:{}...", leg.target_host, leg.target_port), "info");
      return;
    case RouteLeg::Kind::Socks5:
      scope_.log(format_text("Connecting via SOCKS5 Proxy {}:{}...", leg.proxy_host, leg.proxy_port), "info");
      return;
    case RouteLeg::Kind::Direct:
      scope_.log(format_text("Connecting directly to {}:{}...", leg.target_host, leg.target_port), "info");
      return;
  }
}

void SessionRoute::leg_opened(const RouteLeg& leg) {
  switch (leg.kind) {
    case RouteLeg::Kind::Http:
      scope_.log("HTTP Proxy tunnel established successfully.", "success");
      return;
    case RouteLeg::Kind::Socks5:
      scope_.log("SOCKS5 Proxy tunnel established successfully.", "success");
      return;
    case RouteLeg::Kind::Direct:
      scope_.log("Direct TCP Connection established successfully.", "success");
      return;
  }
}

std::string SessionRoute::leg_failed(const RouteLeg& leg, const RouteFailure& failure) {
  return failed(session_route_failure(leg, failure));
}

// The jump host must be connected and logged in before the tunnel is asked for, since the channel
// runs over that connection. Both failures pass through failed() here, which is why the helpers
// below return their texts unlogged.
asio::awaitable<std::expected<int, std::string>> SessionRoute::open_jump_leg(const JumpRoute& jump,
                                                                             const std::string& host,
                                                                             std::uint16_t port) {
  scope_.log(format_text("ProxyJump: routing through jump host (server id {})...", jump.server_id), "info");
  auto connected = co_await connect_jump_host(jump.server_id);
  if (!connected) co_return std::unexpected(failed("ProxyJump: " + connected.error()));
  // Dereferencing is sound here: connect_jump_host sets `jump_` before it can report success.
  auto tunnel = co_await open_jump_tunnel(*jump_, host, port);
  if (!tunnel) {
    co_return std::unexpected(failed(format_text(
        "ProxyJump: could not open a channel to {}:{} through the jump host: {}", host, port, tunnel.error().text)));
  }
  scope_.log(format_text("ProxyJump: opened tunnel to {}:{} through the jump host.", host, port), "success");
  co_return *tunnel;
}

// The jump host reached directly, its key checked under a prompt nonce of its own, and logged in
// into `jump_`; a failure's text without the "ProxyJump: " label.
asio::awaitable<std::expected<void, std::string>> SessionRoute::connect_jump_host(std::int32_t server_id) {
  // The jump host is known only by its server id, so a quick connection without a store cannot
  // resolve one.
  if (!scope_.store) co_return std::unexpected(std::string("[STATE] DATABASE_NOT_INITIALIZED"));
  auto found = scope_.store->resolve_login(server_id);
  if (!found) co_return std::unexpected(found.error());
  // Two layers of result: an error means the lookup failed, an empty optional means that no such
  // login exists.
  if (!*found) co_return std::unexpected(std::string("jump host not found"));
  // Refers into `found`, which stays in this coroutine's frame through every later suspension, up
  // to the end of the login.
  const ConnectTarget& jump_host = **found;
  std::string user(trim_unicode(jump_host.login.user));
  // Tested after trimming, so a user name of blanks also becomes "root".
  if (user.empty()) user = "root";
  auto port = checked_port(jump_host.port);
  if (!port) co_return std::unexpected(port.error());
  const std::string& host = jump_host.host;
  if (auto valid = check_host_name(host); !valid) co_return std::unexpected(valid.error());
  scope_.jump_log(format_text("Connecting to jump host {}:{}...", host, *port), "info");
  auto fd = co_await open_tcp_stream(host, *port, scope_.settings.stream_options());
  // A timeout is worded separately because it can name the limit that ran out; other errors go
  // through the general classification.
  if (!fd && fd.error().timed_out) {
    co_return std::unexpected(
        format_text("jump host {}:{} did not respond within {}", host, *port, limit_text(scope_.settings.step_limit)));
  }
  if (!fd) co_return std::unexpected(classify_net_error(fd.error().text, host, *port, "Jump host connection"));

  // One nonce keys both the host-key prompt and the keyboard-interactive prompt of this jump host,
  // keeping them apart from prompts registered under other nonces.
  const std::string nonce = make_prompt_nonce();
  auto ex = co_await asio::this_coro::executor;
  // The jump host's prompts go with this step however it ends, a stopped attempt's end included.
  PromptGuard prompt_guard(ex, nonce, scope_.state->fingerprint_prompts, scope_.state->kbi_prompts);
  // The sender is registered before the handshake starts, so an answer can find it as soon as the
  // key check asks. The receiver goes into the handler below.
  auto [tx, rx] = make_oneshot<bool>(ex);
  {
    // The inner block releases the map lock before the handshake. Held across it, the lock would
    // block whoever has to take it to answer the prompt, the profile's close included.
    auto map = co_await scope_.state->fingerprint_prompts->lock();
    (*map)[nonce] = std::make_shared<OneShotSender<bool>>(std::move(tx));
  }
  // The outcome starts undecided and is read again by host_key_reason if the key is refused. A
  // jump host connection gets no forward targets.
  SessionHandler handler = scope_.host_key_handler(
      std::move(rx), nonce, host, *port, std::make_shared<std::atomic<std::uint8_t>>(kHostKeyUndecided), nullptr);
  scope_.jump_log("Jump host: SSH handshake...", "info");
  // The policy holds the handler by reference; the handler lives in this frame, which is
  // suspended, not ended, while the handshake runs.
  HostKeyPolicy policy = [&handler](const HostKey& key) -> asio::awaitable<bool> {
    co_return co_await verify_host_key(handler, key);
  };
  auto conn = co_await run_handshake(*fd, scope_.settings, host, *port, policy);
  // Done before the result is looked at, so a failed handshake clears its entry too and a finished
  // one does not keep it through the login.
  co_await remove_host_key_prompt(scope_.state->fingerprint_prompts, nonce);
  if (!conn) {
    switch (conn.error().kind) {
      case HandshakeFailure::Kind::TimedOut:
        co_return std::unexpected(std::string("jump host handshake timed out"));
      case HandshakeFailure::Kind::HostKeyRefused:
        // The reason comes from the recorded verdict, so a rejected prompt and one that timed out
        // read differently.
        co_return std::unexpected("jump host handshake failed: " + host_key_reason(handler));
      case HandshakeFailure::Kind::Failed:
        co_return std::unexpected("jump host handshake failed: " + conn.error().error.text);
    }
  }
  // Held from here on, so that a failed login drops it with the attempt.
  jump_ = *conn;
  // No override is passed: the jump host logs in with its own stored password, under the trimmed
  // user name or "root".
  const Login login = session_login(jump_host.login, user, std::nullopt);
  co_return co_await log_in_to_jump_host(user, nonce, login);
}

// The first method, then keyboard-interactive whatever the session's role.
asio::awaitable<std::expected<void, std::string>> SessionRoute::log_in_to_jump_host(const std::string& user,
                                                                                    const std::string& nonce,
                                                                                    const Login& login) {
  auto outcome = co_await first_method(scope_, *jump_, login, LoginOf::JumpHost);
  // Both a rejection and an error lead on to keyboard-interactive, unless the error is a timeout.
  // An undecodable key, for example, still gives the user a prompt if the server offers one.
  if (outcome.kind != KbiResult::Kind::Accepted && !server_fell_silent(outcome)) {
    auto kbi = co_await keyboard_interactive_auth(*jump_, user, scope_.session_id, nonce, scope_.app,
                                                  scope_.state->kbi_prompts, scope_.limits.kbi_prompt);
    // NoResult leaves the first method's outcome standing: a rejected password followed by
    // NoResult is reported as a failed authentication. Any other kind replaces it, so an
    // acceptance here overrides an earlier error.
    if (kbi.kind != KbiResult::Kind::NoResult) outcome = kbi;
  }
  {
    // Runs for every outcome, before the returns below; when no prompt was registered, the erase
    // changes nothing. The block frees the lock before the result is reported.
    auto map = co_await scope_.state->kbi_prompts->lock();
    map->erase(nonce);
  }
  // NoResult cannot arrive here, since first_method does not return it and the test above filters
  // it out. What passes both checks counts as logged in.
  if (outcome.kind == KbiResult::Kind::Rejected)
    co_return std::unexpected(std::string("jump host authentication failed"));
  if (outcome.kind == KbiResult::Kind::Error) co_return std::unexpected("jump host auth error: " + outcome.error.text);
  scope_.jump_log("Jump host authenticated.", "success");
  co_return std::expected<void, std::string>{};
}

}  // namespace tessaline::ssh
