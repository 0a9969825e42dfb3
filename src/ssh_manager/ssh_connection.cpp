#include "ssh_manager/ssh_connection.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>  // ssh_send_keepalive is declared here but serves clients too
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tessaline::ssh {

namespace {

constexpr std::size_t kReadBlock = 32 * 1024;
constexpr std::size_t kWriteBlock = 32 * 1024;
// Output blocks a channel may hold for its reader before the owner stops reading it.
constexpr std::size_t kChannelQueue = 16;
constexpr std::size_t kForwardQueue = 16;
// How long the owner sleeps in poll: short while operations wait for the server, longer when idle
// (the wake descriptor and the socket cut both short).
constexpr int kBusyPollMs = 10;
constexpr int kIdlePollMs = 250;

SshError closed_error() { return {SshErrorKind::Disconnected, "Connection closed"}; }

SshError error_of(ssh_session s) {
  std::string text = ssh_get_error(s);
  if (text.empty()) text = "Unknown libssh error";
  return {ssh_error_kind_from_text(text), text};
}

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

SshErrorKind ssh_error_kind_from_text(const std::string& text) {
  if (contains(text, "no match for method")) return SshErrorKind::NoCommonAlgorithm;
  if (contains(text, "no allowed algorithm") || contains(text, "Setting method")) return SshErrorKind::UnknownAlgorithm;
  if (contains(text, "signature")) return SshErrorKind::WrongServerSignature;
  if (contains(text, "Timeout") || contains(text, "timed out")) return SshErrorKind::Timeout;
  if (contains(text, "Socket error: disconnected") || contains(text, "Connection closed") ||
      contains(text, "Remote host closed") || contains(text, "Received SSH_MSG_DISCONNECT"))
    return SshErrorKind::Disconnected;
  if (contains(text, "not authenticated")) return SshErrorKind::NotAuthenticated;
  if (contains(text, "Channel is not opened") || contains(text, "channel not open")) return SshErrorKind::ChannelNotOpen;
  return SshErrorKind::Other;
}

PrivateKey::~PrivateKey() {
  if (key_) ssh_key_free(static_cast<ssh_key>(key_));
}

// An operation for the owner thread: called on every turn of the loop until it returns true.
using Op = std::function<bool()>;

struct WriteRequest {
  std::vector<std::uint8_t> data;
  std::size_t offset = 0;
  bool eof = false;
  std::shared_ptr<OneShotSender<SshResult<void>>> done;
};

struct ChannelState {
  ssh_channel ch = nullptr;
  std::shared_ptr<Channel<ChannelChunk>> out;
  std::optional<ChannelChunk> held;  // a block that did not fit into `out` yet
  std::deque<WriteRequest> writes;
  bool reader_done = false;
  bool freed = false;
  bool got_exit_status = false;
  int exit_status = -1;
  std::vector<std::shared_ptr<OneShotSender<std::optional<int>>>> exit_waiters;
  ssh_channel_callbacks_struct callbacks{};
};

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  ConnectionCore(ssh_session s, asio::any_io_executor ex, std::chrono::seconds keepalive)
      : s_(s), ex_(ex), keepalive_(keepalive), forwarded_(make_bounded<ForwardedChannel>(ex, kForwardQueue)) {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~ConnectionCore() {
    stop_ = true;
    if (thread_.joinable()) {
      if (std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();
      } else {
        wake();
        thread_.join();
      }
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  void start() {
    thread_ = std::thread([self = shared_from_this()] { self->loop(); });
  }

  void submit(Op op) {
    {
      std::lock_guard lock(mutex_);
      if (!stopped_) {
        incoming_.push_back(std::move(op));
        op = nullptr;
      }
    }
    // A refused operation is destroyed here, outside the lock: its result sender closes and the
    // waiter learns that the connection is gone.
    op = nullptr;
    wake();
  }

  void wake() {
    if (wake_fd_ < 0) return;
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void shutdown() {
    stop_ = true;
    wake();
    if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
  }

  // Queues `step` on the owner thread; the awaitable yields the value it finally produces. Not a
  // coroutine itself, so the step object never lives in a coroutine frame as a temporary.
  template <class R, class Step>
  asio::awaitable<SshResult<R>> run(Step step) {
    auto [tx, rx] = make_oneshot<SshResult<R>>(ex_);
    auto sender = std::make_shared<OneShotSender<SshResult<R>>>(std::move(tx));
    submit([step = std::move(step), sender]() mutable -> bool {
      std::optional<SshResult<R>> r = step();
      if (!r) return false;
      sender->send(std::move(*r));
      return true;
    });
    return await_result<R>(std::move(rx));
  }

  template <class R>
  static asio::awaitable<SshResult<R>> await_result(OneShotReceiver<SshResult<R>> rx) {
    auto v = co_await rx.receive();
    if (!v) co_return std::unexpected(closed_error());
    co_return std::move(*v);
  }

  // Owner thread only.
  ssh_session session() const { return s_; }
  asio::any_io_executor executor() const { return ex_; }
  std::shared_ptr<Channel<ForwardedChannel>> forwarded() const { return forwarded_; }
  bool alive() const { return alive_; }
  void mark_connected() {
    connected_ = true;
    event_ = ssh_event_new();
    if (event_) {
      ssh_event_add_session(event_, s_);
      ssh_event_add_fd(event_, wake_fd_, POLLIN, &ConnectionCore::drain_wake, this);
    }
    last_keepalive_ = std::chrono::steady_clock::now();
  }
  void add_listen() { ++forward_listens_; }
  void remove_listen() {
    if (forward_listens_ > 0) --forward_listens_;
  }

  std::shared_ptr<ChannelState> adopt_channel(ssh_channel ch) {
    auto st = std::make_shared<ChannelState>();
    st->ch = ch;
    st->out = make_bounded<ChannelChunk>(ex_, kChannelQueue);
    ssh_channel_set_blocking(ch, 0);
    st->callbacks.userdata = st.get();
    st->callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* user) {
      auto* c = static_cast<ChannelState*>(user);
      c->exit_status = status;
      c->got_exit_status = true;
    };
    ssh_callbacks_init(&st->callbacks);
    ssh_set_channel_callbacks(ch, &st->callbacks);
    channels_.push_back(st);
    return st;
  }

  void free_channel(const std::shared_ptr<ChannelState>& st) {
    if (st->freed) return;
    st->freed = true;
    if (st->ch) {
      ssh_remove_channel_callbacks(st->ch, &st->callbacks);
      if (alive_) ssh_channel_close(st->ch);
      ssh_channel_free(st->ch);
      st->ch = nullptr;
    }
    finish_reader(*st);
    if (!st->out->try_send(asio::error_code{}, ChannelChunk{{}, false, true})) st->out->close();
    st->held.reset();
    st->writes.clear();  // their senders close: the writers see a failure
    resolve_exit(*st);
    channels_.remove(st);
  }

 private:
  static int drain_wake(socket_t fd, int, void*) {
    std::uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
    }
    return 0;
  }

  void loop() {
    std::list<Op> pending;
    std::vector<std::uint8_t> buf(kReadBlock);
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        for (auto& op : incoming_) pending.push_back(std::move(op));
        incoming_.clear();
      }
      bool busy = false;
      for (auto it = pending.begin(); it != pending.end() && !stop_;) {
        if ((*it)()) {
          it = pending.erase(it);
          busy = true;
        } else {
          ++it;
        }
      }
      if (connected_) {
        auto snapshot = std::vector<std::shared_ptr<ChannelState>>(channels_.begin(), channels_.end());
        for (auto& c : snapshot) busy |= pump(c, buf);
        if (forward_listens_ > 0) busy |= accept_forwards();
        auto now = std::chrono::steady_clock::now();
        if (keepalive_.count() > 0 && now - last_keepalive_ >= keepalive_) {
          ssh_send_keepalive(s_);
          last_keepalive_ = now;
        }
        int status = ssh_get_status(s_);
        if (!ssh_is_connected(s_) || (status & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
          alive_ = false;
          break;
        }
      }
      int timeout = busy ? 0 : (pending.empty() ? kIdlePollMs : kBusyPollMs);
      if (event_) {
        if (ssh_event_dopoll(event_, timeout) == SSH_ERROR && !ssh_is_connected(s_)) {
          alive_ = false;
          break;
        }
      } else {
        pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {ssh_get_fd(s_), POLLIN, 0}};
        if (ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) fds[1].events |= POLLOUT;
        ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        if (fds[0].revents & POLLIN) drain_wake(wake_fd_, 0, nullptr);
      }
    }
    alive_ = false;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      for (auto& op : incoming_) pending.push_back(std::move(op));
      incoming_.clear();
    }
    pending.clear();
    while (!channels_.empty()) {
      auto st = channels_.front();
      free_channel(st);
    }
    forwarded_->close();
    if (event_) {
      ssh_event_remove_session(event_, s_);
      ssh_event_free(event_);
      event_ = nullptr;
    }
    if (connected_) ssh_disconnect(s_);
    ssh_free(s_);
    s_ = nullptr;
  }

  void offer(ChannelState& c, ChannelChunk chunk) {
    if (!c.out->try_send(asio::error_code{}, std::move(chunk))) c.held = std::move(chunk);
  }

  void finish_reader(ChannelState& c) { c.reader_done = true; }

  void resolve_exit(ChannelState& c) {
    std::optional<int> status;
    if (c.got_exit_status) status = c.exit_status;
    for (auto& w : c.exit_waiters) w->send(status);
    c.exit_waiters.clear();
  }

  bool pump(const std::shared_ptr<ChannelState>& sp, std::vector<std::uint8_t>& buf) {
    ChannelState& c = *sp;
    if (c.freed) return false;
    bool busy = false;
    while (!c.writes.empty()) {
      auto& w = c.writes.front();
      if (w.eof) {
        int rc = ssh_channel_send_eof(c.ch);
        if (rc == SSH_ERROR) {
          w.done->send(std::unexpected(error_of(s_)));
        } else {
          w.done->send({});
        }
        c.writes.pop_front();
        busy = true;
        continue;
      }
      std::uint32_t window = ssh_channel_window_size(c.ch);
      if (w.offset == w.data.size()) {
        w.done->send({});
        c.writes.pop_front();
        continue;
      }
      if (window == 0) break;
      std::size_t n = std::min({w.data.size() - w.offset, static_cast<std::size_t>(window), kWriteBlock});
      int rc = ssh_channel_write(c.ch, w.data.data() + w.offset, static_cast<std::uint32_t>(n));
      fprintf(stderr, "W win=%u n=%zu rc=%d t=%ld\n", window, n, rc, (long)(std::chrono::steady_clock::now().time_since_epoch().count()/1000000));
      if (rc < 0) {
        w.done->send(std::unexpected(error_of(s_)));
        c.writes.pop_front();
        continue;
      }
      if (rc == 0) break;
      w.offset += static_cast<std::size_t>(rc);
      busy = true;
    }
    if (c.held) {
      if (!c.out->try_send(asio::error_code{}, std::move(*c.held))) return busy;
      c.held.reset();
      busy = true;
    }
    if (!c.reader_done) {
      bool got = false;
      for (int is_stderr = 0; is_stderr < 2 && !c.held; ++is_stderr) {
        int n = ssh_channel_read_nonblocking(c.ch, buf.data(), static_cast<std::uint32_t>(buf.size()), is_stderr);
        if (n > 0) {
          offer(c, ChannelChunk{std::vector<std::uint8_t>(buf.begin(), buf.begin() + n), is_stderr == 1, false});
          got = true;
        } else if (n == SSH_ERROR) {
          finish_reader(c);
          offer(c, ChannelChunk{{}, false, true});
          return true;
        }
      }
      busy |= got;
      if (!got && !c.held && (ssh_channel_is_eof(c.ch) || ssh_channel_is_closed(c.ch))) {
        finish_reader(c);
        offer(c, ChannelChunk{{}, false, true});
        busy = true;
      }
    }
    if (c.reader_done && !c.exit_waiters.empty() && (c.got_exit_status || ssh_channel_is_closed(c.ch))) {
      resolve_exit(c);
    }
    return busy;
  }

  bool accept_forwards() {
    int port = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ssh_channel ch = ssh_channel_accept_forward(s_, 0, &port);
#pragma GCC diagnostic pop
    if (!ch) return false;
    auto st = adopt_channel(ch);
    auto channel = std::make_shared<SshChannel>(shared_from_this(), st);
    // A full queue means nobody takes forwarded connections: the channel is closed again.
    (void)forwarded_->try_send(asio::error_code{}, ForwardedChannel{channel, static_cast<std::uint32_t>(port)});
    return true;
  }

  ssh_session s_;
  asio::any_io_executor ex_;
  std::chrono::seconds keepalive_;
  std::shared_ptr<Channel<ForwardedChannel>> forwarded_;
  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Op> incoming_;
  bool stopped_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> alive_{true};
  bool connected_ = false;
  ssh_event event_ = nullptr;
  std::list<std::shared_ptr<ChannelState>> channels_;
  int forward_listens_ = 0;
  std::chrono::steady_clock::time_point last_keepalive_;
};

// ---- channels -------------------------------------------------------------------------------

SshChannel::SshChannel(std::shared_ptr<ConnectionCore> core, std::shared_ptr<ChannelState> state)
    : core_(std::move(core)), state_(std::move(state)) {}

SshChannel::~SshChannel() { close(); }

void SshChannel::close() {
  if (!state_) return;
  auto core = core_.get();
  core->submit([core, st = state_]() {
    core->free_channel(st);
    return true;
  });
}

namespace {

template <class F>
auto channel_request(ConnectionCore* core, std::shared_ptr<ChannelState> st, F f) {
  auto step = [core, st, f = std::move(f)]() -> std::optional<SshResult<void>> {
    if (st->freed || !st->ch) return std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel is not opened"});
    int rc = f(st->ch);
    if (rc == SSH_AGAIN) return std::nullopt;
    if (rc != SSH_OK) return std::unexpected(error_of(core->session()));
    return SshResult<void>{};
  };
  return core->run<void>(std::move(step));
}

}  // namespace

asio::awaitable<SshResult<void>> SshChannel::request_exec(std::string command) {
  return channel_request(core_.get(), state_, [command = std::move(command)](ssh_channel ch) {
    return ssh_channel_request_exec(ch, command.c_str());
  });
}

asio::awaitable<SshResult<void>> SshChannel::request_pty(std::string term, std::uint32_t cols, std::uint32_t rows) {
  return channel_request(core_.get(), state_, [term = std::move(term), cols, rows](ssh_channel ch) {
    return ssh_channel_request_pty_size(ch, term.c_str(), static_cast<int>(cols), static_cast<int>(rows));
  });
}

asio::awaitable<SshResult<void>> SshChannel::request_shell() {
  return channel_request(core_.get(), state_, [](ssh_channel ch) { return ssh_channel_request_shell(ch); });
}

asio::awaitable<SshResult<void>> SshChannel::request_subsystem(std::string name) {
  return channel_request(core_.get(), state_, [name = std::move(name)](ssh_channel ch) {
    return ssh_channel_request_subsystem(ch, name.c_str());
  });
}

asio::awaitable<SshResult<void>> SshChannel::change_pty_size(std::uint32_t cols, std::uint32_t rows) {
  return channel_request(core_.get(), state_, [cols, rows](ssh_channel ch) {
    return ssh_channel_change_pty_size(ch, static_cast<int>(cols), static_cast<int>(rows));
  });
}

asio::awaitable<std::optional<ChannelChunk>> SshChannel::read() {
  auto [ec, chunk] = co_await state_->out->async_receive(use_tuple);
  // Room in the queue again: the owner may go on reading this channel.
  core_->wake();
  if (ec || chunk.eof) co_return std::nullopt;
  co_return std::optional<ChannelChunk>(std::move(chunk));
}

asio::awaitable<SshResult<void>> SshChannel::write(std::vector<std::uint8_t> data) {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = make_oneshot<SshResult<void>>(ex);
  auto sender = std::make_shared<OneShotSender<SshResult<void>>>(std::move(tx));
  auto core = core_.get();
  core->submit([core, st = state_, sender, data = std::move(data)]() mutable {
    if (st->freed) {
      sender->send(std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel is not opened"}));
      return true;
    }
    st->writes.push_back(WriteRequest{std::move(data), 0, false, sender});
    (void)core;
    return true;
  });
  auto v = co_await rx.receive();
  if (!v) co_return std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel closed"});
  co_return std::move(*v);
}

asio::awaitable<SshResult<void>> SshChannel::send_eof() {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = make_oneshot<SshResult<void>>(ex);
  auto sender = std::make_shared<OneShotSender<SshResult<void>>>(std::move(tx));
  core_->submit([st = state_, sender]() {
    if (st->freed) {
      sender->send(std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel is not opened"}));
      return true;
    }
    st->writes.push_back(WriteRequest{{}, 0, true, sender});
    return true;
  });
  auto v = co_await rx.receive();
  if (!v) co_return std::unexpected(SshError{SshErrorKind::ChannelNotOpen, "Channel closed"});
  co_return std::move(*v);
}

asio::awaitable<std::optional<int>> SshChannel::exit_status() {
  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = make_oneshot<std::optional<int>>(ex);
  auto sender = std::make_shared<OneShotSender<std::optional<int>>>(std::move(tx));
  core_->submit([st = state_, sender]() {
    if (st->freed) {
      sender->send(st->got_exit_status ? std::optional<int>(st->exit_status) : std::nullopt);
    } else {
      st->exit_waiters.push_back(sender);
    }
    return true;
  });
  auto v = co_await rx.receive();
  if (!v) co_return std::nullopt;
  co_return *v;
}

// ---- the connection -------------------------------------------------------------------------

SshConnection::SshConnection(std::shared_ptr<ConnectionCore> core, HostKey key, std::string host, std::uint16_t port)
    : core_(std::move(core)), host_key_(std::move(key)), host_(std::move(host)), port_(port) {}

SshConnection::~SshConnection() { core_->shutdown(); }

bool SshConnection::is_alive() const { return core_->alive(); }
void SshConnection::disconnect() { core_->shutdown(); }
std::shared_ptr<Channel<ForwardedChannel>> SshConnection::forwarded_channels() const { return core_->forwarded(); }

namespace {

bool set_list(ssh_session s, ssh_options_e opt, const std::vector<std::string>& names, std::string* err) {
  std::string list = join_names(names);
  if (ssh_options_set(s, opt, list.c_str()) != SSH_OK) {
    *err = ssh_get_error(s);
    return false;
  }
  return true;
}

std::string host_key_type_name(ssh_key key, const ClientConfig& config) {
  switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_RSA:
      // libssh does not expose which RSA signature the key exchange settled on; it takes the
      // first of our preferences the server supports, and every current server supports the
      // first RSA entry of the list.
      for (const auto& name : config.host_keys) {
        if (name.starts_with("rsa-sha2-") || name == "ssh-rsa") return name;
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
    int fd, const ClientConfig& config, std::string host, std::uint16_t port, std::chrono::milliseconds limit) {
  ssh_session s = ssh_new();
  if (!s) {
    ::close(fd);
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
  std::string err;
  std::string kex = libssh_kex_list(config);
  bool ok = ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kex.c_str()) == SSH_OK || ((err = ssh_get_error(s)), false);
  ok = ok && set_list(s, SSH_OPTIONS_HOSTKEYS, config.host_keys, &err);
  ok = ok && set_list(s, SSH_OPTIONS_CIPHERS_C_S, config.ciphers, &err);
  ok = ok && set_list(s, SSH_OPTIONS_CIPHERS_S_C, config.ciphers, &err);
  ok = ok && set_list(s, SSH_OPTIONS_HMAC_C_S, config.macs, &err);
  ok = ok && set_list(s, SSH_OPTIONS_HMAC_S_C, config.macs, &err);
  ok = ok && set_list(s, SSH_OPTIONS_COMPRESSION_C_S, config.compression, &err);
  ok = ok && set_list(s, SSH_OPTIONS_COMPRESSION_S_C, config.compression, &err);
  if (!ok) {
    ssh_free(s);
    ::close(fd);
    co_return std::unexpected(SshError{SshErrorKind::UnknownAlgorithm, err});
  }
  socket_t sock = fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  ssh_set_blocking(s, 0);

  auto ex = co_await asio::this_coro::executor;
  auto core = std::make_shared<ConnectionCore>(s, ex, config.keepalive_interval);
  core->start();
  auto deadline = std::chrono::steady_clock::now() + limit;
  ConnectionCore* raw = core.get();  auto step = [raw, s, deadline, config]() -> std::optional<SshResult<HostKey>> {
    int rc = ssh_connect(s);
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
    hk.type_name = host_key_type_name(k, config);
    ssh_key_free(k);
    raw->mark_connected();
    return hk;
  };
  auto key = co_await core->run<HostKey>(std::move(step));
  if (!key) {
    core->shutdown();
    co_return std::unexpected(key.error());
  }
  co_return std::shared_ptr<SshConnection>(new SshConnection(core, std::move(*key), std::move(host), port));
}

namespace {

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

std::optional<SshResult<KbiStep>> kbi_result(ssh_session s, int rc) {
  if (rc == SSH_AUTH_AGAIN) return std::nullopt;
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
  auto secret = std::make_shared<std::string>(std::move(password));
  ConnectionCore* core = core_.get();  auto step = [core, user, secret]() -> std::optional<SshResult<AuthOutcome>> {
    int rc = ssh_userauth_password(core->session(), user.c_str(), secret->c_str());
    if (rc == SSH_AUTH_AGAIN) return std::nullopt;
    return auth_result(core->session(), rc);
  };
  auto r = co_await core_->run<AuthOutcome>(std::move(step));
  wipe(*secret);
  co_return r;
}

asio::awaitable<SshResult<AuthOutcome>> SshConnection::auth_publickey(std::string user,
                                                                      std::shared_ptr<PrivateKey> key) {
  ConnectionCore* core = core_.get();  auto step = [core, user, key]() -> std::optional<SshResult<AuthOutcome>> {
    int rc = ssh_userauth_publickey(core->session(), user.c_str(), static_cast<ssh_key>(key->raw()));
    if (rc == SSH_AUTH_AGAIN) return std::nullopt;
    return auth_result(core->session(), rc);
  };
  return core_->run<AuthOutcome>(std::move(step));
}

asio::awaitable<SshResult<KbiStep>> SshConnection::kbi_start(std::string user) {
  ConnectionCore* core = core_.get();  auto step = [core, user]() -> std::optional<SshResult<KbiStep>> {
    return kbi_result(core->session(), ssh_userauth_kbdint(core->session(), user.c_str(), ""));
  };
  return core_->run<KbiStep>(std::move(step));
}

asio::awaitable<SshResult<KbiStep>> SshConnection::kbi_answer(std::vector<std::string> answers) {
  ConnectionCore* core = core_.get();
  auto held = std::make_shared<std::vector<std::string>>(std::move(answers));
  auto set = std::make_shared<bool>(false);  auto step = [core, held, set]() -> std::optional<SshResult<KbiStep>> {
    ssh_session s = core->session();
    if (!*set) {
      for (std::size_t i = 0; i < held->size(); ++i) {
        if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), (*held)[i].c_str()) < 0)
          return std::unexpected(error_of(s));
      }
      *set = true;
    }
    return kbi_result(s, ssh_userauth_kbdint(s, nullptr, nullptr));
  };
  auto r = co_await core_->run<KbiStep>(std::move(step));
  for (auto& a : *held) wipe(a);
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
  return open_channel(core_.get(), [host = std::move(host), port, originator = std::move(originator), orig_port](ssh_channel ch) {
    return ssh_channel_open_forward(ch, host.c_str(), port, originator.c_str(), orig_port);
  });
}

asio::awaitable<SshResult<std::uint16_t>> SshConnection::listen_forward(std::string address, std::uint16_t port) {
  ConnectionCore* core = core_.get();  auto step = [core, address, port]() -> std::optional<SshResult<std::uint16_t>> {
    int bound = 0;
    int rc = ssh_channel_listen_forward(core->session(), address.empty() ? nullptr : address.c_str(), port, &bound);
    if (rc == SSH_AGAIN) return std::nullopt;
    if (rc != SSH_OK) return std::unexpected(error_of(core->session()));
    core->add_listen();
    return static_cast<std::uint16_t>(bound > 0 ? bound : port);
  };
  return core_->run<std::uint16_t>(std::move(step));
}

asio::awaitable<SshResult<void>> SshConnection::cancel_forward(std::string address, std::uint16_t port) {
  ConnectionCore* core = core_.get();  auto step = [core, address, port]() -> std::optional<SshResult<void>> {
    int rc = ssh_channel_cancel_forward(core->session(), address.empty() ? nullptr : address.c_str(), port);
    if (rc == SSH_AGAIN) return std::nullopt;
    if (rc != SSH_OK) return std::unexpected(error_of(core->session()));
    core->remove_listen();
    return SshResult<void>{};
  };
  return core_->run<void>(std::move(step));
}

}  // namespace tessaline::ssh
