// The connection worker: one task per connection attempt, reporting only through the session log
// and the connection-success / connection-failed events.
#include <cstdio>

#include "lib/json_value.hpp"
#include "lib/unicode_space.hpp"
#include "ssh_manager/client_config.hpp"
#include "ssh_manager/connect_pipeline.hpp"
#include "ssh_manager/connection_errors.hpp"
#include "ssh_manager/connection_worker_internal.hpp"
#include "ssh_manager/forwarded_channels.hpp"
#include "ssh_manager/host_name.hpp"
#include "ssh_manager/http_connect_connector.hpp"
#include "ssh_manager/jump_route.hpp"
#include "ssh_manager/private_keys.hpp"
#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/session_log.hpp"
#include "ssh_manager/session_watchdog.hpp"
#include "ssh_manager/socks5_connector.hpp"
#include "ssh_manager/ssh_record_readers.hpp"
#include "ssh_manager/tcp_connect.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

namespace {

std::string debug_form(const std::optional<std::string>& v) { return v ? "Some(\"" + *v + "\")" : "None"; }
std::string debug_form(const std::optional<std::int32_t>& v) { return v ? "Some(" + std::to_string(*v) + ")" : "None"; }

// Every connection of a session, its jump host's included: the full algorithm lists with
// keep-alive, TCP keep-alive on every socket, the request's limits.
ConnectSettings session_connect_settings(const ConnectLimits& limits) {
  ConnectSettings s;
  s.client = ssh_client_config();
  s.step_limit = limits.tcp;
  s.handshake_limit = limits.handshake;
  s.socks5_default_port = kDefaultSocks5Port;
  s.http_default_port = kDefaultHttpProxyPort;
  s.tcp_keepalive = true;
  return s;
}

// One attempt's state, shared by the steps below.
class Attempt {
 public:
  explicit Attempt(WorkerInputs in)
      : in_(std::move(in)), app_(*in_.app), id_(in_.session_id), settings_(session_connect_settings(in_.limits)) {}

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
  void jlog(std::string_view msg, std::string_view type) { emit_jump_log(app_, id_, msg, type); }

  asio::awaitable<void> fail_route(const std::string& reason) {
    log(reason, "error");
    co_await remove_host_key_prompt(in_.state->fingerprint_prompts, in_.nonce);
    app_.emit_json_noexcept("connection-failed-" + id_, Json{{"reason", reason}});
    jump_.reset();
  }

  asio::awaitable<void> fail_ssh(const std::string& reason, bool is_auth_error) {
    co_await remove_host_key_prompt(in_.state->fingerprint_prompts, in_.nonce);
    app_.emit_json_noexcept("connection-failed-" + id_, Json{{"is_auth_error", is_auth_error}, {"reason", reason}});
    jump_.reset();
  }

  void log_start() {
    const auto& t = in_.target;
    log("Initializing SSH connection process...", "info");
    user_ = std::string(trim_unicode(t.username));
    if (user_.empty()) {
      log("Username is empty. Defaulting to 'root'.", "info");
      user_ = "root";
    }
    log(format_text("Server Details -> Host: {}, Port: {}, User: {}", t.host, t.port, user_), "info");
    log(format_text("[DEBUG] Server Auth Method: {}", t.auth_type), "info");
    if (t.auth_type == "vault")
      log(format_text("[DEBUG] Vault Identity Auth Type: {}", debug_form(t.cred_auth_type)), "info");
    log(format_text("[DEBUG] SQLite DB key_id: {}", debug_form(t.key_id)), "info");
    log(format_text("[DEBUG] effective_key_id determined: {}", debug_form(t.effective_key_id)), "info");
    if (!t.private_key) {
      log("[DEBUG] No SSH Key was loaded from database for this session.", "info");
      return;
    }
    log(format_text("[DEBUG] SSH Key loaded from DB. Private Key length: {} chars, Has Passphrase: {}",
                    t.private_key->size(), t.passphrase.has_value()),
        "info");
    if (trim_unicode(*t.private_key).empty()) {
      log("[DEBUG] WARNING: SSH Key content is EMPTY!", "error");
    } else if (auto header = key_header_for_log(*t.private_key)) {
      // Only an armour line is ever shown: a key pasted without one would put key material here.
      log(format_text("[DEBUG] SSH Key Header: {}", *header), "info");
    }
  }

  // Route to the server: a descriptor for the handshake, or nullopt after the failure report.
  asio::awaitable<std::optional<int>> open_route(std::uint16_t port) {
    const auto& t = in_.target;
    const Route route = parse_route(t.proxy_type, t.proxy_host, t.proxy_port, t.jump_host_id);
    if (const auto* jump = std::get_if<JumpRoute>(&route)) co_return co_await jump_route(jump->server_id, port);
    if (const auto* proxy = std::get_if<ProxyRoute>(&route)) {
      bool http = proxy->kind == ProxyKind::Http;
      if (!proxy->host) {
        std::string reason = http ? "HTTP Proxy Host is empty" : "SOCKS5 Proxy Host is empty";
        log("Error: " + reason, "error");
        co_await remove_host_key_prompt(in_.state->fingerprint_prompts, in_.nonce);
        app_.emit_json_noexcept("connection-failed-" + id_, Json{{"reason", reason}});
        co_return std::nullopt;
      }
      const std::string& proxy_host = *proxy->host;
      // Checked here as well as in the connector: the log lines below show the proxy's name.
      if (auto valid = check_host_name(proxy_host); !valid) {
        co_await fail_route((http ? "HTTP proxy: " : "SOCKS5 proxy: ") + valid.error());
        co_return std::nullopt;
      }
      auto proxy_port = proxy_port_of(*proxy, settings_);
      if (!proxy_port) {
        co_await fail_route("Proxy " + proxy_port.error());
        co_return std::nullopt;
      }
      if (http) {
        log(format_text("Connecting via HTTP Proxy {}:{}...", proxy_host, *proxy_port), "info");
        log(format_text("Requesting HTTP CONNECT tunnel to {}:{}...", t.host, port), "info");
        auto fd = co_await open_http_route(proxy_host, *proxy_port, t.host, port, std::nullopt, settings_.step_limit);
        if (!fd) {
          co_await fail_route(fd.error());
          co_return std::nullopt;
        }
        log("HTTP Proxy tunnel established successfully.", "success");
        co_return *fd;
      }
      log(format_text("Connecting via SOCKS5 Proxy {}:{}...", proxy_host, *proxy_port), "info");
      auto fd = co_await open_socks5_route(proxy_host, *proxy_port, t.host, port, std::nullopt, settings_.step_limit);
      if (!fd) {
        co_await fail_route(fd.error());
        co_return std::nullopt;
      }
      log("SOCKS5 Proxy tunnel established successfully.", "success");
      co_return *fd;
    }
    log(format_text("Connecting directly to {}:{}...", t.host, port), "info");
    auto fd = co_await open_direct_route(t.host, port, settings_.step_limit);
    if (!fd) {
      co_await fail_route(fd.error());
      co_return std::nullopt;
    }
    log("Direct TCP Connection established successfully.", "success");
    co_return *fd;
  }

  // Authenticates with the first method the login carries.
  asio::awaitable<KbiResult> first_method(SshConnection& conn, const Login& login, bool jump) {
    const bool key = login.kind == AuthKind::PrivateKey;
    if (login.kind == AuthKind::None) {
      if (!jump) log("Neither private key nor password auth credentials provided.", "error");
    } else if (jump) {
      jlog(key ? "Jump host: private key authentication..." : "Jump host: password authentication...", "info");
    } else {
      log(key ? "Attempting Private Key Authentication..." : "Attempting Password Authentication...", "info");
    }
    auto r = co_await authenticate_first_method(conn, login);
    switch (r.kind) {
      case FirstMethodResult::Kind::Accepted:
        co_return KbiResult{KbiResult::Kind::Accepted, {}};
      case FirstMethodResult::Kind::Rejected:
        co_return KbiResult{KbiResult::Kind::Rejected, {}};
      case FirstMethodResult::Kind::KeyUndecodable:
        if (!jump) log("Failed to parse private key: " + r.error.text, "error");
        break;
      case FirstMethodResult::Kind::Error:
        break;
    }
    co_return KbiResult{KbiResult::Kind::Error, r.error};
  }

  // A login as stored: keys pasted from Windows files decode like any other.
  static Login stored_login(std::string user, const std::optional<std::string>& key,
                            const std::optional<std::string>& passphrase, const std::optional<std::string>& password) {
    std::optional<std::string> key_text;
    if (key) key_text = normalize_crlf(*key);
    return parse_login(std::move(user), key_text, passphrase, password);
  }

  asio::awaitable<std::optional<int>> jump_route(std::int32_t jump_id, std::uint16_t target_port) {
    const auto& t = in_.target;
    log(format_text("ProxyJump: routing through jump host (server id {})...", jump_id), "info");
    auto fail = [this](std::string text) -> asio::awaitable<std::optional<int>> {
      co_await fail_route("ProxyJump: " + text);
      co_return std::nullopt;
    };
    if (!in_.store) co_return co_await fail("[STATE] DATABASE_NOT_INITIALIZED");
    auto login = in_.store->resolve_login(jump_id);
    if (!login) co_return co_await fail(login.error());
    if (!*login) co_return co_await fail("jump host not found");
    JumpLogin jl = std::move(**login);
    std::string juser(trim_unicode(jl.username));
    if (juser.empty()) juser = "root";
    auto jport = checked_port(jl.port);
    if (!jport) co_return co_await fail(jport.error());
    if (auto valid = check_host_name(jl.host); !valid) co_return co_await fail(valid.error());
    jlog(format_text("Connecting to jump host {}:{}...", jl.host, *jport), "info");
    auto fd = co_await open_tcp_stream(jl.host, *jport, settings_.stream_options());
    if (!fd) {
      if (fd.error().timed_out)
        co_return co_await fail(format_text("jump host {}:{} did not respond within {}", jl.host, *jport,
                                            limit_text(settings_.step_limit)));
      co_return co_await fail(classify_net_error(fd.error().text, jl.host, *jport, "Jump host connection"));
    }

    std::string jnonce = make_prompt_nonce();
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_oneshot<bool>(ex);
    {
      auto map = co_await in_.state->fingerprint_prompts->lock();
      (*map)[jnonce] = std::make_shared<OneShotSender<bool>>(std::move(tx));
    }
    SessionHandler jh = host_key_handler(std::move(rx), jnonce, jl.host, *jport,
                                         std::make_shared<std::atomic<std::uint8_t>>(kHostKeyUndecided), nullptr);
    jlog("Jump host: SSH handshake...", "info");
    HostKeyPolicy jump_policy = [&jh](const HostKey& key) -> asio::awaitable<bool> {
      co_return co_await verify_host_key(jh, key);
    };
    auto conn = co_await run_handshake(*fd, settings_, jl.host, *jport, jump_policy);
    co_await remove_host_key_prompt(in_.state->fingerprint_prompts, jnonce);
    if (!conn) {
      switch (conn.error().kind) {
        case HandshakeFailure::Kind::TimedOut:
          co_return co_await fail("jump host handshake timed out");
        case HandshakeFailure::Kind::HostKeyRefused:
          co_return co_await fail("jump host handshake failed: " + host_key_reason(jh));
        case HandshakeFailure::Kind::Failed:
          co_return co_await fail("jump host handshake failed: " + conn.error().error.text);
      }
    }
    jump_ = *conn;

    const Login jump_login = stored_login(juser, jl.private_key, jl.passphrase, jl.password);
    auto outcome = co_await first_method(*jump_, jump_login, true);
    if (outcome.kind != KbiResult::Kind::Accepted) {
      auto kbi = co_await keyboard_interactive_auth(*jump_, juser, id_, jnonce, app_, in_.state->kbi_prompts,
                                                    in_.limits.kbi_prompt);
      if (kbi.kind != KbiResult::Kind::NoResult) outcome = kbi;
    }
    {
      auto map = co_await in_.state->kbi_prompts->lock();
      map->erase(jnonce);
    }
    if (outcome.kind == KbiResult::Kind::Rejected) co_return co_await fail("jump host authentication failed");
    if (outcome.kind == KbiResult::Kind::Error) co_return co_await fail("jump host auth error: " + outcome.error.text);
    jlog("Jump host authenticated.", "success");

    auto tunnel = co_await open_jump_tunnel(*jump_, t.host, target_port);
    if (!tunnel) {
      co_await fail_route(format_text("ProxyJump: could not open a channel to {}:{} through the jump host: {}", t.host,
                                      target_port, tunnel.error().text));
      co_return std::nullopt;
    }
    log(format_text("ProxyJump: opened tunnel to {}:{} through the jump host.", t.host, target_port), "success");
    co_return *tunnel;
  }

  // The host-key check of one handshake, the target's or the jump host's; `outcome` receives the
  // verdict. Without a profile every key is asked for and nothing is stored.
  SessionHandler host_key_handler(OneShotReceiver<bool> answer, const std::string& nonce, const std::string& host,
                                  std::uint16_t port, std::shared_ptr<std::atomic<std::uint8_t>> outcome,
                                  std::shared_ptr<ForwardTargets> forward_targets) {
    SessionHandler h;
    h.pending_answer = std::move(answer);
    h.app = &app_;
    h.session_id = id_;
    h.nonce = nonce;
    h.host = host;
    h.known_hosts = in_.store ? in_.store->known_hosts() : nullptr;
    h.host_key_outcome = std::move(outcome);
    h.forward_targets = std::move(forward_targets);
    h.port = port;
    h.prompt_limit = in_.limits.host_key_prompt;
    return h;
  }

  static std::string host_key_reason(const SessionHandler& h) {
    switch (h.host_key_outcome->load()) {
      case kHostKeyRejected:
        return "Host key was not approved. Reconnect to see the fingerprint prompt again.";
      case kHostKeyPromptTimedOut:
        return format_text("Host key prompt timed out — Reconnect and approve the fingerprint within {}.",
                           limit_text(h.prompt_limit));
      default:
        // Refused without the user's verdict (broken store, second prompt): still a host-key
        // refusal, never a negotiation failure.
        return failure_message(ConnectFailureKind::HostKeyRejected, "");
    }
  }

  asio::awaitable<void> attempt() {
    const auto& t = in_.target;
    // A bad host or port is refused before any traffic, with the label every failure of the
    // target carries; the host is checked before the first log line, which shows it.
    if (auto valid = check_host_name(t.host); !valid) {
      co_await fail_route(format_text("{}: {}", kConnectLabel, valid.error()));
      co_return;
    }
    log_start();
    auto port = checked_port(t.port);
    if (!port) {
      co_await fail_route(format_text("{}: {}", kConnectLabel, port.error()));
      co_return;
    }
    auto fd = co_await open_route(*port);
    if (!fd) co_return;

    // Handshake, then the host-key check: the user's thinking time does not count against the
    // handshake limit.
    log("Starting SSH Handshake and establishing secure session...", "info");
    SessionHandler handler =
        host_key_handler(std::move(in_.answer), in_.nonce, t.host, *port, in_.verdict, in_.forward_targets);
    const std::string target = format_text("{}:{}", t.host, *port);
    HostKeyPolicy policy = [&handler](const HostKey& key) -> asio::awaitable<bool> {
      co_return co_await verify_host_key(handler, key);
    };
    auto conn = co_await run_handshake(*fd, settings_, t.host, *port, policy);
    if (!conn && conn.error().kind == HandshakeFailure::Kind::TimedOut) {
      std::string reason = format_text(
          "{}:{} did not finish SSH handshake within {} — host may be filtering SSH or running a non-SSH service on "
          "this port.",
          t.host, *port, limit_text(settings_.handshake_limit));
      log(reason, "error");
      co_await fail_ssh(reason, false);
      co_return;
    }
    if (!conn && conn.error().kind == HandshakeFailure::Kind::Failed) {
      auto kind = classify_ssh_error(conn.error().error);
      std::string reason = failure_message(kind, target);
      log(format_text("{} (raw: {})", reason, conn.error().error.text), "error");
      co_await fail_ssh(reason, kind == ConnectFailureKind::AuthRejected);
      co_return;
    }
    co_await remove_host_key_prompt(in_.state->fingerprint_prompts, in_.nonce);
    if (!conn) {
      std::string reason = host_key_reason(handler);
      log(format_text("{} (raw: {})", reason, "the server's host key was refused"), "error");
      co_await fail_ssh(reason, false);
      co_return;
    }
    log("SSH Handshake complete. Authenticating user...", "info");
    auto session = *conn;

    std::optional<std::string> password = in_.custom_password ? in_.custom_password : t.password;
    const Login login = stored_login(user_, t.private_key, t.passphrase, password);
    auto outcome = co_await first_method(*session, login, false);
    if (in_.is_primary && outcome.kind != KbiResult::Kind::Accepted) {
      auto kbi = co_await keyboard_interactive_auth(*session, user_, id_, in_.nonce, app_, in_.state->kbi_prompts,
                                                    in_.limits.kbi_prompt);
      if (kbi.kind != KbiResult::Kind::NoResult) outcome = kbi;
      auto map = co_await in_.state->kbi_prompts->lock();
      map->erase(in_.nonce);
    }
    if (outcome.kind == KbiResult::Kind::Rejected) {
      log("Authentication rejected by server.", "error");
      co_await fail_ssh(failure_message(ConnectFailureKind::AuthRejected, target), true);
      co_return;
    }
    if (outcome.kind == KbiResult::Kind::Error) {
      auto kind = classify_ssh_error(outcome.error);
      std::string reason = failure_message(kind, target);
      log(format_text("{} (raw: {})", reason, outcome.error.text), "error");
      co_await fail_ssh(reason, kind == ConnectFailureKind::AuthRejected);
      co_return;
    }
    co_await register_session(std::move(session));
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
        log("Connection superseded before it was ready — dropping it.", "info");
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
  std::string user_;
  const ConnectSettings settings_;
  std::shared_ptr<SshConnection> jump_;
};

}  // namespace

asio::awaitable<void> connection_worker(WorkerInputs inputs) {
  Attempt attempt(std::move(inputs));
  co_await attempt.run();
}

}  // namespace tessaline::ssh
