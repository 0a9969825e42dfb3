// The connection worker: one task per connection attempt, reporting only through the session log
// and the connection-success / connection-failed events.
#include <cstdio>
#include <exception>

#include "lib/json_value.hpp"
#include "lib/unicode_space.hpp"
#include "ssh_manager/connect_pipeline.hpp"
#include "ssh_manager/connection_errors.hpp"
#include "ssh_manager/connection_worker_internal.hpp"
#include "ssh_manager/forwarded_channels.hpp"
#include "ssh_manager/host_name.hpp"
#include "ssh_manager/private_keys.hpp"
#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/session_log.hpp"
#include "ssh_manager/session_route.hpp"
#include "ssh_manager/session_watchdog.hpp"
#include "ssh_manager/ssh_record_readers.hpp"
#include "ssh_manager/tcp_connect.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

namespace {

std::string debug_form(const std::optional<std::string>& v) { return v ? "Some(\"" + *v + "\")" : "None"; }
std::string debug_form(const std::optional<std::int32_t>& v) { return v ? "Some(" + std::to_string(*v) + ")" : "None"; }

// How an attempt ended early: the event's reason, and for the handshake and the login whether it
// was an authentication failure (a route failure's payload carries the reason alone).
struct Failure {
  std::string reason;
  std::optional<bool> is_auth_error;
};

// Where the steps before registration got to: a logged-in connection or the failure, or what they
// threw (kept, so that the race they run in always ends with them).
struct LoginReached {
  std::expected<std::shared_ptr<SshConnection>, Failure> result;
  std::exception_ptr thrown;
};

constexpr std::string_view kSupersededLine = "Connection superseded before it was ready — dropping it.";

// One attempt's state, shared by the steps below.
class Attempt {
 public:
  explicit Attempt(WorkerInputs in)
      : in_(std::move(in)),
        app_(*in_.app),
        id_(in_.session_id),
        scope_{app_, id_, in_.state, in_.store, in_.limits, session_connect_settings(in_.limits)},
        route_(scope_, jump_) {}

  asio::awaitable<void> run() {
    const std::string line = "[BACKEND WORKER] Started connection worker thread for session: " + id_ + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    auto ex = co_await asio::this_coro::executor;
    PromptGuard guard(ex, in_.nonce, in_.state->fingerprint_prompts, in_.state->kbi_prompts);
    co_await attempt();
    co_await remove_host_key_prompt(in_.state->fingerprint_prompts, in_.nonce);
  }

 private:
  void log(std::string_view msg, std::string_view type) { emit_session_log(app_, id_, msg, type); }

  // The steps of one attempt; the first failure ends it with one "connection-failed-" event. Up to
  // a logged-in connection they race the id's next generation raise: a disconnect or a newer
  // connect ends the attempt at once, as registration would drop it anyway, and its socket and
  // owner thread go with it instead of waiting on a server that may never answer.
  asio::awaitable<void> attempt() {
    auto ex = co_await asio::this_coro::executor;
    auto [stop_tx, stop_rx] = make_oneshot<bool>(ex);
    auto watch = co_await watch_generation(std::move(stop_tx));
    std::optional<LoginReached> reached;
    if (watch) {
      using namespace asio::experimental::awaitable_operators;
      auto raced = co_await run_on_own_strand(log_in_caught() || stop_rx.receive());
      watch.reset();
      if (raced.index() == 0) reached = std::move(std::get<0>(raced));
    }
    if (!reached) {
      jump_.reset();
      log(kSupersededLine, "info");
      co_return;
    }
    if (reached->thrown) std::rethrow_exception(reached->thrown);
    if (!reached->result) co_return co_await report(reached->result.error());
    co_await register_session(std::move(*reached->result));
  }

  // Enters the attempt among those a generation raise stops, unless the id's generation has
  // already moved on (then nothing: the attempt ends before it starts).
  asio::awaitable<std::unique_ptr<AttemptStops::Watch>> watch_generation(OneShotSender<bool> stop) {
    auto gens = co_await in_.state->session_generations->lock();
    auto it = gens->find(id_);
    if ((it == gens->end() ? 0 : it->second) != in_.generation) co_return nullptr;
    co_return in_.state->attempt_stops.watch(id_, in_.generation, std::move(stop));
  }

  asio::awaitable<LoginReached> log_in_caught() {
    try {
      auto result = co_await log_in();
      co_return LoginReached{std::move(result), nullptr};
    } catch (...) {
      co_return LoginReached{std::unexpected(Failure{}), std::current_exception()};
    }
  }

  asio::awaitable<std::expected<std::shared_ptr<SshConnection>, Failure>> log_in() {
    const ConnectTarget& t = in_.target;
    auto port = start();
    if (!port) co_return std::unexpected(port.error());
    auto fd = co_await open_route(t.route, t.host, *port, scope_.settings, route_);
    if (!fd) co_return std::unexpected(Failure{fd.error(), std::nullopt});
    auto conn = co_await handshake(*fd, *port);
    if (!conn) co_return std::unexpected(conn.error());
    auto authed = co_await authenticate(**conn, *port);
    if (!authed) co_return std::unexpected(authed.error());
    co_return *conn;
  }

  asio::awaitable<void> report(const Failure& failure) {
    co_await remove_host_key_prompt(in_.state->fingerprint_prompts, in_.nonce);
    Json payload = failure.is_auth_error ? Json{{"is_auth_error", *failure.is_auth_error}, {"reason", failure.reason}}
                                         : Json{{"reason", failure.reason}};
    app_.emit_json_noexcept("connection-failed-" + id_, payload);
    jump_.reset();
  }

  // The target's address, checked before any traffic with the label every failure of the target
  // carries, and the attempt's first lines; the host is checked before the first line, which shows it.
  std::expected<std::uint16_t, Failure> start() {
    const ConnectTarget& t = in_.target;
    auto refused = [this](const std::string& why) {
      std::string reason = format_text("{}: {}", kConnectLabel, why);
      log(reason, "error");
      return std::unexpected(Failure{reason, std::nullopt});
    };
    if (auto valid = check_host_name(t.host); !valid) return refused(valid.error());
    log_start();
    auto port = checked_port(t.port);
    if (!port) return refused(port.error());
    return *port;
  }

  void log_start() {
    const ConnectTarget& t = in_.target;
    log("Initializing SSH connection process...", "info");
    user_ = std::string(trim_unicode(t.login.user));
    if (user_.empty()) {
      log("Username is empty. Defaulting to 'root'.", "info");
      user_ = "root";
    }
    log(format_text("Server Details -> Host: {}, Port: {}, User: {}", t.host, t.port, user_), "info");
    log(format_text("[DEBUG] Server Auth Method: {}", t.source.auth_type), "info");
    if (t.source.auth_type == "vault")
      log(format_text("[DEBUG] Vault Identity Auth Type: {}", debug_form(t.source.cred_auth_type)), "info");
    log(format_text("[DEBUG] SQLite DB key_id: {}", debug_form(t.source.key_id)), "info");
    log(format_text("[DEBUG] effective_key_id determined: {}", debug_form(t.source.effective_key_id)), "info");
    const auto& key = t.login.private_key;
    if (!key) {
      log("[DEBUG] No SSH Key was loaded from database for this session.", "info");
      return;
    }
    log(format_text("[DEBUG] SSH Key loaded from DB. Private Key length: {} chars, Has Passphrase: {}", key->size(),
                    t.login.passphrase.has_value()),
        "info");
    if (trim_unicode(*key).empty()) {
      log("[DEBUG] WARNING: SSH Key content is EMPTY!", "error");
    } else if (auto header = key_header_for_log(*key)) {
      // Only an armour line is ever shown: a key pasted without one would put key material here.
      log(format_text("[DEBUG] SSH Key Header: {}", *header), "info");
    }
  }

  // Handshake, then the host-key check: the user's thinking time does not count against the
  // handshake limit.
  asio::awaitable<std::expected<std::shared_ptr<SshConnection>, Failure>> handshake(int fd, std::uint16_t port) {
    const ConnectTarget& t = in_.target;
    log("Starting SSH Handshake and establishing secure session...", "info");
    SessionHandler handler =
        scope_.host_key_handler(std::move(in_.answer), in_.nonce, t.host, port, in_.verdict, in_.forward_targets);
    HostKeyPolicy policy = [&handler](const HostKey& key) -> asio::awaitable<bool> {
      co_return co_await verify_host_key(handler, key);
    };
    auto conn = co_await run_handshake(fd, scope_.settings, t.host, port, policy);
    if (conn) {
      co_await remove_host_key_prompt(in_.state->fingerprint_prompts, in_.nonce);
      log("SSH Handshake complete. Authenticating user...", "info");
      co_return *conn;
    }
    switch (conn.error().kind) {
      case HandshakeFailure::Kind::TimedOut: {
        std::string reason = format_text(
            "{}:{} did not finish SSH handshake within {} — host may be filtering SSH or running a non-SSH service "
            "on this port.",
            t.host, port, limit_text(scope_.settings.handshake_limit));
        log(reason, "error");
        co_return std::unexpected(Failure{reason, false});
      }
      case HandshakeFailure::Kind::HostKeyRefused:
        co_await remove_host_key_prompt(in_.state->fingerprint_prompts, in_.nonce);
        co_return std::unexpected(ssh_failure(host_key_reason(handler), "the server's host key was refused", false));
      case HandshakeFailure::Kind::Failed:
        break;
    }
    co_return std::unexpected(classified(conn.error().error, port));
  }

  // The first method of the target's login; a primary session then falls back to
  // keyboard-interactive codes from the user.
  asio::awaitable<std::expected<void, Failure>> authenticate(SshConnection& conn, std::uint16_t port) {
    const Login login = session_login(in_.target.login, user_, in_.custom_password);
    auto outcome = co_await first_method(scope_, conn, login, LoginOf::Target);
    if (in_.role == SessionRole::primary && outcome.kind != KbiResult::Kind::Accepted && !server_fell_silent(outcome)) {
      auto kbi = co_await keyboard_interactive_auth(conn, user_, id_, in_.nonce, app_, in_.state->kbi_prompts,
                                                    in_.limits.kbi_prompt);
      if (kbi.kind != KbiResult::Kind::NoResult) outcome = kbi;
      auto map = co_await in_.state->kbi_prompts->lock();
      map->erase(in_.nonce);
    }
    switch (outcome.kind) {
      case KbiResult::Kind::Rejected:
        log("Authentication rejected by server.", "error");
        co_return std::unexpected(Failure{failure_message(ConnectFailureKind::AuthRejected, target_text(port)), true});
      case KbiResult::Kind::Error:
        co_return std::unexpected(classified(outcome.error, port));
      default:
        co_return std::expected<void, Failure>{};
    }
  }

  std::string target_text(std::uint16_t port) const { return format_text("{}:{}", in_.target.host, port); }

  // A failure of the handshake or the login: the reason for the event, the library's text only in the log.
  Failure ssh_failure(std::string reason, std::string_view raw, bool is_auth_error) {
    log(format_text("{} (raw: {})", reason, raw), "error");
    return Failure{std::move(reason), is_auth_error};
  }

  Failure classified(const SshError& error, std::uint16_t port) {
    auto kind = classify_ssh_error(error);
    return ssh_failure(failure_message(kind, target_text(port)), error.text, kind == ConnectFailureKind::AuthRejected);
  }

  asio::awaitable<bool> generation_is_current() {
    auto gens = co_await in_.state->session_generations->lock();
    auto it = gens->find(id_);
    co_return (it == gens->end() ? 0 : it->second) == in_.generation;
  }

  asio::awaitable<void> register_session(std::shared_ptr<SshConnection> session) {
    // The working list this connection starts is read before the session can be found: a tunnel
    // that the page starts once the session is there starts itself, and must not start twice.
    const ConnectionTunnels tunnels = connection_tunnels();
    std::vector<TunnelSpec> working_list = co_await read_connection_working_list(app_, tunnels);
    const SessionId id(id_);
    {
      // The check and the insert are one critical section: generations first, then sessions.
      auto gens = co_await in_.state->session_generations->lock();
      auto it = gens->find(id_);
      if ((it == gens->end() ? 0 : it->second) != in_.generation) {
        log(kSupersededLine, "info");
        co_return;
      }
      auto sessions = co_await in_.state->sessions->lock();
      (*sessions)[id_] = session;
    }
    log("Authentication successful. Session ready.", "success");
    const std::string& base = id.base();
    // The primary session's next file command opens its client over this companion.
    if (id.is(SessionRole::sftp)) co_await drop_sftp_client(app_, base);
    if (jump_) {
      auto handles = co_await in_.state->jump_handles->lock();
      (*handles)[id_] = jump_;
    }
    app_.emit_json_noexcept("connection-success-" + id_, Json::object());

    // A newer attempt may have taken the id since the registration: then nothing of this
    // connection's aftermath may start.
    if (!co_await generation_is_current()) co_return;
    if (in_.forward_targets) spawn_forwarded_channel_dispatch(app_, session, in_.forward_targets);
    co_await start_connection_working_list(app_, tunnels, session, std::move(working_list));
    co_await start_watchdog();
  }

  ConnectionTunnels connection_tunnels() const {
    ConnectionTunnels c;
    c.session_id = id_;
    c.role = in_.role;
    c.adopts_saved_tunnels = in_.starts_saved_tunnels;
    c.saved_tunnels = in_.target.tunnels;
    c.saved_by_another_member = in_.target.tunnels_of_another_member;
    c.generation = in_.generation;
    c.forward_targets = in_.forward_targets;
    return c;
  }

  asio::awaitable<void> start_watchdog() {
    WatchdogInputs w;
    w.app = &app_;
    w.session_id = id_;
    w.generation = in_.generation;
    w.state = in_.state;
    {
      auto tables = co_await in_.state->forwarded_targets->lock();
      if (auto it = tables->find(id_); it != tables->end()) w.forward_targets = it->second;
    }
    spawn_session_watchdog(std::move(w));
  }

  WorkerInputs in_;
  App& app_;
  std::string id_;
  const AttemptScope scope_;
  std::string user_;
  std::shared_ptr<SshConnection> jump_;
  SessionRoute route_;
};

}  // namespace

asio::awaitable<void> connection_worker(WorkerInputs inputs) {
  Attempt attempt(std::move(inputs));
  co_await attempt.run();
}

}  // namespace tessaline::ssh
