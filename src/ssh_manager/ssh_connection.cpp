#include "ssh_manager/ssh_connection.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <string_view>

#include "lib/secret.hpp"
#include "lib/unique_fd.hpp"
#include "ssh_manager/connection_core.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

SshErrorKind ssh_error_kind_from_text(const std::string& text) {
  if (text_contains(text, "no match for method")) return SshErrorKind::NoCommonAlgorithm;
  if (text_contains(text, "no allowed algorithm") || text_contains(text, "Setting method"))
    return SshErrorKind::UnknownAlgorithm;
  if (text_contains(text, "signature")) return SshErrorKind::WrongServerSignature;
  if (text_contains(text, "Timeout") || text_contains(text, "timed out")) return SshErrorKind::Timeout;
  // A version line that never ends, one past the length the protocol allows, or one of another
  // protocol: the server broke off the version exchange.
  if (text_contains(text, "Receiving banner") || text_contains(text, "No version of SSH protocol usable") ||
      text_contains(text, "Invalid banner"))
    return SshErrorKind::KexFailed;
  if (text_contains(text, "Socket error: disconnected") || text_contains(text, "Connection closed") ||
      text_contains(text, "Remote host closed") || text_contains(text, "Received SSH_MSG_DISCONNECT"))
    return SshErrorKind::Disconnected;
  if (text_contains(text, "not authenticated")) return SshErrorKind::NotAuthenticated;
  if (text_contains(text, "Channel is not opened") || text_contains(text, "channel not open"))
    return SshErrorKind::ChannelNotOpen;
  return SshErrorKind::Other;
}

bool is_rsa_signature_name(std::string_view name) {
  return name == "rsa-sha2-512" || name == "rsa-sha2-256" || name == "ssh-rsa";
}

PrivateKey::~PrivateKey() {
  if (key_) ssh_key_free(static_cast<ssh_key>(key_));
}

// ---- the connection -------------------------------------------------------------------------

SshConnection::SshConnection(std::shared_ptr<ConnectionCore> core, HostKey key, std::string host, std::uint16_t port,
                             std::chrono::milliseconds answer_silence)
    : core_(std::move(core)),
      host_key_(std::move(key)),
      host_(std::move(host)),
      port_(port),
      answer_silence_(answer_silence),
      lock_(core_->executor()) {}

SshConnection::~SshConnection() { core_->shutdown(); }

bool SshConnection::is_alive() const { return core_->alive(); }
void SshConnection::disconnect() { core_->shutdown(); }

asio::awaitable<SshResult<void>> SshConnection::hear_from_server() {
  ConnectionCore* core = core_.get();
  // Packets heard before the question; unset until it is asked.
  auto before = std::make_shared<std::optional<std::uint64_t>>();
  auto step = [core, before]() -> std::optional<SshResult<void>> {
    if (!*before) {
      *before = core->packets_heard();
      if (!core->ask_for_reply()) return SshResult<void>{};
    }
    if (core->packets_heard() != **before) return SshResult<void>{};
    return std::nullopt;
  };
  return core_->run<void>(std::move(step));
}

std::shared_ptr<Channel<ForwardedChannel>> SshConnection::forwarded_channels() const { return core_->forwarded(); }

namespace {

constexpr int kCompressionLevel = 6;

bool set_list(ssh_session s, ssh_options_e opt, const std::vector<std::string>& names, std::string* err) {
  if (names.empty()) return true;  // the library's own list
  std::string list = join_names(names);
  if (ssh_options_set(s, opt, list.c_str()) != SSH_OK) {
    *err = ssh_get_error(s);
    return false;
  }
  return true;
}

// libssh 0.10 has no getter for the host-key algorithm a key exchange settled on, but it names
// the whole choice in one log line as it makes it ("Negotiated <kex>,<host key>,<ciphers>,...").
// libssh keeps its log level, callback and callback data per thread, and a handshake runs only
// in the owner's connect steps, so the owner listens for that line during those steps alone and
// puts its own logging back afterwards. Every other line is dropped unread.
class NegotiationListener {
 public:
  explicit NegotiationListener(std::string* host_key_algorithm)
      : level_(ssh_get_log_level()), callback_(ssh_get_log_callback()), userdata_(ssh_get_log_userdata()) {
    ssh_set_log_callback(&NegotiationListener::on_line);
    ssh_set_log_userdata(host_key_algorithm);
    ssh_set_log_level(kNegotiationLogLevel);
  }
  ~NegotiationListener() {
    ssh_set_log_level(level_);
    // libssh takes no empty callback back: ours stays and, without its data, ignores every line.
    if (callback_) ssh_set_log_callback(callback_);
    ssh_set_log_userdata(userdata_);
  }
  NegotiationListener(const NegotiationListener&) = delete;
  NegotiationListener& operator=(const NegotiationListener&) = delete;

 private:
  // The line is logged at the info level by some libssh releases and at debug by others.
  static constexpr int kNegotiationLogLevel = SSH_LOG_DEBUG;

  static void on_line(int, const char*, const char* line, void* userdata) {
    if (!userdata || !line) return;
    std::string_view text(line);
    constexpr std::string_view kMarker = "Negotiated ";
    auto at = text.find(kMarker);
    if (at == std::string_view::npos) return;
    std::string_view methods = text.substr(at + kMarker.size());
    auto first = methods.find(',');
    if (first == std::string_view::npos) return;
    std::string_view host_key = methods.substr(first + 1);
    host_key = host_key.substr(0, host_key.find(','));
    *static_cast<std::string*>(userdata) = std::string(host_key);
  }

  int level_;
  ssh_logging_callback callback_;
  void* userdata_;
};

// `negotiated` is the host-key algorithm the key exchange settled on, empty when it could not be
// learnt.
std::string host_key_type_name(ssh_key key, const std::string& negotiated, const ClientConfig& config) {
  switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_RSA:
      // An RSA key is named by the signature it was offered with.
      if (is_rsa_signature_name(negotiated)) return negotiated;
      // Unknown: libssh takes the first of our preferences the server supports, and nearly
      // every current server supports the first RSA entry of the list.
      for (const auto& name : config.host_keys) {
        if (is_rsa_signature_name(name)) return name;
      }
      return "ssh-rsa";
    default: {
      const char* n = ssh_key_type_to_char(ssh_key_type(key));
      if (ssh_key_type(key) == SSH_KEYTYPE_ECDSA_P256 || ssh_key_type(key) == SSH_KEYTYPE_ECDSA_P384 ||
          ssh_key_type(key) == SSH_KEYTYPE_ECDSA_P521) {
        const char* e = ssh_pki_key_ecdsa_name(key);
        if (e) return e;
      }
      return n ? n : "unknown";
    }
  }
}

}  // namespace

asio::awaitable<SshResult<std::shared_ptr<SshConnection>>> SshConnection::connect(
    int fd, const ClientConfig& config, std::string host, std::uint16_t port, std::chrono::milliseconds limit,
    std::chrono::milliseconds answer_silence) {
  // Ours until the connection core takes it over.
  UniqueFd owned(fd);
  ssh_session s = ssh_new();
  if (!s) {
    co_return std::unexpected(SshError{SshErrorKind::Other, "Could not create an SSH session"});
  }
  int verbosity = SSH_LOG_NOLOG;
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // The user's own OpenSSH configuration and known_hosts files are never read: the profile holds
  // the known hosts and every setting comes from here.
  bool process_config = false;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  unsigned int p = port;
  ssh_options_set(s, SSH_OPTIONS_PORT, &p);
  // zlib at the level OpenSSH compresses with: libssh's own default (7) costs noticeably more CPU
  // on bulk data for a few percent of size.
  int compression_level = kCompressionLevel;
  ssh_options_set(s, SSH_OPTIONS_COMPRESSION_LEVEL, &compression_level);
  std::string err;
  std::string kex = libssh_kex_list(config);
  bool ok = kex.empty() || ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kex.c_str()) == SSH_OK ||
            ((err = ssh_get_error(s)), false);
  ok = ok && set_list(s, SSH_OPTIONS_HOSTKEYS, config.host_keys, &err);
  ok = ok && set_list(s, SSH_OPTIONS_CIPHERS_C_S, config.ciphers, &err);
  ok = ok && set_list(s, SSH_OPTIONS_CIPHERS_S_C, config.ciphers, &err);
  ok = ok && set_list(s, SSH_OPTIONS_HMAC_C_S, config.macs, &err);
  ok = ok && set_list(s, SSH_OPTIONS_HMAC_S_C, config.macs, &err);
  ok = ok && set_list(s, SSH_OPTIONS_COMPRESSION_C_S, config.compression, &err);
  ok = ok && set_list(s, SSH_OPTIONS_COMPRESSION_S_C, config.compression, &err);
  if (!ok) {
    ssh_free(s);
    co_return std::unexpected(SshError{SshErrorKind::UnknownAlgorithm, err});
  }
  socket_t sock = fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  ssh_set_blocking(s, 0);

  auto ex = co_await asio::this_coro::executor;
  auto core = std::make_shared<ConnectionCore>(s, owned.release(), ex, config.keepalive_interval, config.window_size);
  core->start();
  auto deadline = std::chrono::steady_clock::now() + limit;
  ConnectionCore* raw = core.get();
  auto negotiated = std::make_shared<std::string>();
  auto step = [raw, s, deadline, config, negotiated]() -> std::optional<SshResult<HostKey>> {
    int rc = 0;
    {
      NegotiationListener listen(negotiated.get());
      rc = ssh_connect(s);
    }
    if (rc == SSH_AGAIN) {
      if (std::chrono::steady_clock::now() >= deadline)
        return std::unexpected(SshError{SshErrorKind::Timeout, "SSH handshake timed out"});
      return std::nullopt;
    }
    if (rc != SSH_OK) return std::unexpected(error_of(s));
    ssh_key k = nullptr;
    if (ssh_get_server_publickey(s, &k) != SSH_OK || !k) return std::unexpected(error_of(s));
    HostKey hk;
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(k, &b64) == SSH_OK && b64) {
      hk.blob_base64 = b64;
      ssh_string_free_char(b64);
    }
    hk.type_name = host_key_type_name(k, *negotiated, config);
    ssh_key_free(k);
    raw->mark_connected();
    return hk;
  };
  auto key = co_await core->run<HostKey>(std::move(step));
  if (!key) {
    core->shutdown();
    co_return std::unexpected(key.error());
  }
  co_return std::shared_ptr<SshConnection>(
      new SshConnection(core, std::move(*key), std::move(host), port, answer_silence));
}

namespace {

// One login step's wait for the server's answer, on the owner thread. Any packet the server sends
// counts as a sign of life, a keep-alive's reply included, so a server that is slow to decide
// is waited for; one that sends nothing at all for the limit is given up.
class AnswerWait {
 public:
  explicit AnswerWait(std::chrono::milliseconds limit) : limit_(limit) {}

  // The step's result while libssh still waits: none (look again on a later turn), or the time-out
  // once the server has been silent for the limit.
  template <class T>
  std::optional<SshResult<T>> still_waiting(ConnectionCore& core) {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t received = core.received_packets();
    if (!heard_at_ || received != received_) {
      received_ = received;
      heard_at_ = now;
    }
    const auto give_up_at = *heard_at_ + limit_;
    if (now >= give_up_at) {
      return std::unexpected(SshError{
          SshErrorKind::Timeout,
          format_text("The server sent nothing for {} while the login waited for its answer", limit_text(limit_))});
    }
    core.wake_by(give_up_at);
    return std::nullopt;
  }

 private:
  std::chrono::milliseconds limit_;
  std::uint64_t received_ = 0;
  std::optional<std::chrono::steady_clock::time_point> heard_at_;
};

SshResult<AuthOutcome> auth_result(ssh_session s, int rc) {
  switch (rc) {
    case SSH_AUTH_SUCCESS:
      return AuthOutcome::Accepted;
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL:
      return AuthOutcome::Rejected;
    default:
      return std::unexpected(error_of(s));
  }
}

SshResult<KbiStep> kbi_result(ssh_session s, int rc) {
  KbiStep step;
  switch (rc) {
    case SSH_AUTH_SUCCESS:
      step.kind = KbiStep::Kind::Accepted;
      return step;
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL:
      step.kind = KbiStep::Kind::Rejected;
      return step;
    case SSH_AUTH_INFO: {
      step.kind = KbiStep::Kind::Info;
      const char* name = ssh_userauth_kbdint_getname(s);
      const char* instr = ssh_userauth_kbdint_getinstruction(s);
      step.request.name = name ? name : "";
      step.request.instructions = instr ? instr : "";
      int n = ssh_userauth_kbdint_getnprompts(s);
      for (int i = 0; i < n; ++i) {
        char echo = 0;
        const char* prompt = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
        step.request.prompts.push_back(KbiPrompt{prompt ? prompt : "", echo != 0});
      }
      return step;
    }
    default:
      return std::unexpected(error_of(s));
  }
}

}  // namespace

asio::awaitable<SshResult<AuthOutcome>> SshConnection::auth_password(std::string user, std::string password) {
  auto secret = std::make_shared<SecretString>(SecretString::take(password));
  ConnectionCore* core = core_.get();
  auto wait = std::make_shared<AnswerWait>(answer_silence_);
  auto step = [core, user, secret, wait]() -> std::optional<SshResult<AuthOutcome>> {
    int rc = ssh_userauth_password(core->session(), user.c_str(), secret->c_str());
    if (rc == SSH_AUTH_AGAIN) return wait->still_waiting<AuthOutcome>(*core);
    return auth_result(core->session(), rc);
  };
  auto r = co_await core_->run<AuthOutcome>(std::move(step));
  secret->clear();
  co_return r;
}

asio::awaitable<SshResult<AuthOutcome>> SshConnection::auth_publickey(std::string user,
                                                                      std::shared_ptr<PrivateKey> key) {
  ConnectionCore* core = core_.get();
  auto wait = std::make_shared<AnswerWait>(answer_silence_);
  auto step = [core, user, key, wait]() -> std::optional<SshResult<AuthOutcome>> {
    int rc = ssh_userauth_publickey(core->session(), user.c_str(), static_cast<ssh_key>(key->raw()));
    if (rc == SSH_AUTH_AGAIN) return wait->still_waiting<AuthOutcome>(*core);
    return auth_result(core->session(), rc);
  };
  return core_->run<AuthOutcome>(std::move(step));
}

asio::awaitable<SshResult<KbiStep>> SshConnection::kbi_start(std::string user) {
  ConnectionCore* core = core_.get();
  auto wait = std::make_shared<AnswerWait>(answer_silence_);
  auto step = [core, user, wait]() -> std::optional<SshResult<KbiStep>> {
    int rc = ssh_userauth_kbdint(core->session(), user.c_str(), "");
    if (rc == SSH_AUTH_AGAIN) return wait->still_waiting<KbiStep>(*core);
    return kbi_result(core->session(), rc);
  };
  return core_->run<KbiStep>(std::move(step));
}

asio::awaitable<SshResult<KbiStep>> SshConnection::kbi_answer(std::vector<std::string> answers) {
  ConnectionCore* core = core_.get();
  auto held = std::make_shared<std::vector<SecretString>>();
  held->reserve(answers.size());
  for (auto& a : answers) held->push_back(SecretString::take(a));
  auto set = std::make_shared<bool>(false);
  // Counted from here: the user's thinking time went before this step.
  auto wait = std::make_shared<AnswerWait>(answer_silence_);
  auto step = [core, held, set, wait]() -> std::optional<SshResult<KbiStep>> {
    ssh_session s = core->session();
    if (!*set) {
      for (std::size_t i = 0; i < held->size(); ++i) {
        if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), (*held)[i].c_str()) < 0)
          return std::unexpected(error_of(s));
      }
      *set = true;
    }
    int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    if (rc == SSH_AUTH_AGAIN) return wait->still_waiting<KbiStep>(*core);
    return kbi_result(s, rc);
  };
  auto r = co_await core_->run<KbiStep>(std::move(step));
  for (auto& a : *held) a.clear();
  co_return r;
}

namespace {

template <class Open>
asio::awaitable<SshResult<std::shared_ptr<SshChannel>>> open_channel(ConnectionCore* core, Open open) {
  auto ch = std::make_shared<ssh_channel>(nullptr);
  auto step = [core, ch, open]() -> std::optional<SshResult<std::shared_ptr<SshChannel>>> {
    ssh_session s = core->session();
    if (!*ch) {
      *ch = ssh_channel_new(s);
      if (!*ch) return std::unexpected(error_of(s));
      ssh_channel_set_blocking(*ch, 0);
    }
    int rc = open(*ch);
    if (rc == SSH_AGAIN) return std::nullopt;
    if (rc != SSH_OK) {
      auto e = error_of(s);
      ssh_channel_free(*ch);
      *ch = nullptr;
      return std::unexpected(e);
    }
    auto st = core->adopt_channel(*ch);
    return std::make_shared<SshChannel>(core->shared_from_this(), st);
  };
  return core->run<std::shared_ptr<SshChannel>>(std::move(step));
}

}  // namespace

asio::awaitable<SshResult<std::shared_ptr<SshChannel>>> SshConnection::open_session() {
  return open_channel(core_.get(), [](ssh_channel ch) { return ssh_channel_open_session(ch); });
}

asio::awaitable<SshResult<std::shared_ptr<SshChannel>>> SshConnection::open_direct_tcpip(std::string host,
                                                                                         std::uint16_t port,
                                                                                         std::string originator,
                                                                                         std::uint16_t orig_port) {
  return open_channel(core_.get(),
                      [host = std::move(host), port, originator = std::move(originator), orig_port](ssh_channel ch) {
                        return ssh_channel_open_forward(ch, host.c_str(), port, originator.c_str(), orig_port);
                      });
}

namespace {

// One call of a tunnel's global request, made until it yields its own answer. A call made while
// an earlier keep-alive was unanswered or its answer not yet taken yields that answer without
// sending the request: the answer is dropped, and the next turn sends the request. (A request
// sent during a key exchange is queued, not counted, and its answer is then its own.)
template <class Call>
std::optional<int> global_request_step(ConnectionCore* core, bool& sent, Call call) {
  core->hold_keepalives(true);
  const std::uint64_t before = core->packets_sent();
  int rc = call();
  sent = sent || core->packets_sent() != before;
  if (rc == SSH_AGAIN) return std::nullopt;
  if (core->take_keepalive_answer() && !sent) {
    core->wake();
    return std::nullopt;
  }
  core->hold_keepalives(false);
  return rc;
}

}  // namespace

asio::awaitable<SshResult<std::uint16_t>> SshConnection::listen_forward(std::string address, std::uint16_t port) {
  ConnectionCore* core = core_.get();
  auto sent = std::make_shared<bool>(false);
  auto step = [core, address, port, sent]() -> std::optional<SshResult<std::uint16_t>> {
    int bound = 0;
    auto rc = global_request_step(core, *sent, [&] {
      return ssh_channel_listen_forward(core->session(), address.empty() ? nullptr : address.c_str(), port, &bound);
    });
    if (!rc) return std::nullopt;
    if (*rc != SSH_OK) {
      SshError e = error_of(core->session());
      if (ssh_get_error_code(core->session()) == SSH_REQUEST_DENIED) e.kind = SshErrorKind::RequestDenied;
      return std::unexpected(std::move(e));
    }
    core->add_listen();
    return static_cast<std::uint16_t>(bound > 0 ? bound : port);
  };
  return core_->run<std::uint16_t>(std::move(step));
}

asio::awaitable<SshResult<void>> SshConnection::cancel_forward(std::string address, std::uint16_t port) {
  ConnectionCore* core = core_.get();
  auto sent = std::make_shared<bool>(false);
  auto step = [core, address, port, sent]() -> std::optional<SshResult<void>> {
    auto rc = global_request_step(core, *sent, [&] {
      return ssh_channel_cancel_forward(core->session(), address.empty() ? nullptr : address.c_str(), port);
    });
    if (!rc) return std::nullopt;
    if (*rc != SSH_OK) return std::unexpected(error_of(core->session()));
    core->remove_listen();
    return SshResult<void>{};
  };
  return core_->run<void>(std::move(step));
}

}  // namespace tessaline::ssh
