#include "ssh_manager/connection_core.hpp"

#include <libssh/server.h>  // ssh_send_keepalive is declared here but serves clients too
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "ssh_manager/channel_read_buffer.hpp"

namespace tessaline::ssh {

namespace {

constexpr std::size_t kReadBlock = 32 * 1024;
// Bytes handed to libssh in one call: queued writes are joined up to this (the server's packet
// size), so many small relay writes become few packets.
constexpr std::size_t kWriteBlock = 32 * 1024;
// Output blocks a channel may hold for its reader before the owner stops reading it.
constexpr std::size_t kChannelQueue = 16;
// Blocks the owner reads from one channel in one turn of its loop before it serves the others.
constexpr std::size_t kReadBurst = 8;
constexpr std::size_t kForwardQueue = 16;
// How long the owner sleeps in poll while the handshake runs: its time limit is checked on the
// owner's turns. Once connected the owner sleeps until the socket, the wake descriptor or its own
// next deadline (the keep-alive) wakes it.
constexpr int kHandshakePollMs = 10;

// Moves held blocks into the reader's queue, in order. While some still wait for room the
// reader is asked to wake the owner when it takes one; false then.
bool flush_held(ChannelState& c, bool& moved) {
  while (!c.held.empty()) {
    if (!c.out->try_send(asio::error_code{}, std::move(c.held.front()))) {
      c.reader_stalled = true;
      // The reader may have taken a block between the refused send and the flag.
      if (!c.out->try_send(asio::error_code{}, std::move(c.held.front()))) return false;
    }
    c.held.pop_front();
    moved = true;
  }
  return true;
}

void offer(ChannelState& c, ChannelChunk chunk) {
  c.held.push_back(std::move(chunk));
  bool moved = false;
  (void)flush_held(c, moved);
}

// A read goes to the reader in blocks of kReadBlock, so the queue's bound stays one of bytes.
void offer_read(ChannelState& c, const std::uint8_t* data, std::size_t n, bool is_stderr) {
  for (std::size_t at = 0; at < n; at += kReadBlock) {
    const std::size_t len = std::min(kReadBlock, n - at);
    offer(c, ChannelChunk{std::vector<std::uint8_t>(data + at, data + at + len), is_stderr, false});
  }
}

// Later writes fail; writers still waiting for room learn it when their senders close.
void close_inbox(ChannelState& c) {
  std::vector<WriteDone> waiting;
  {
    std::lock_guard lock(c.inbox.mutex);
    c.inbox.closed = true;
    c.inbox.queued.clear();
    waiting.swap(c.inbox.waiting);
  }
}

void finish_reader(ChannelState& c) { c.reader_done = true; }

void resolve_exit(ChannelState& c) {
  std::optional<int> status;
  if (c.got_exit_status) status = c.exit_status;
  for (auto& w : c.exit_waiters) w->send(status);
  c.exit_waiters.clear();
}

}  // namespace

SshError error_of(ssh_session s) {
  std::string text = ssh_get_error(s);
  if (text.empty()) text = "Unknown libssh error";
  return {ssh_error_kind_from_text(text), text};
}

bool text_contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

OwnedSocket::OwnedSocket(int fd) : fd_(fd) {
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  } else {
    fd_ = -1;
  }
}

void OwnedSocket::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::close(fd);
}

ConnectionCore::ConnectionCore(ssh_session s, int fd, asio::any_io_executor ex, std::chrono::seconds keepalive,
                               std::uint32_t read_window)
    : s_(s),
      socket_(fd),
      ex_(ex),
      keepalive_(keepalive),
      read_window_(read_window),
      forwarded_(make_bounded<ForwardedChannel>(ex, kForwardQueue)) {
  wake_fd_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  ssh_set_counters(s_, nullptr, &received_);
}

ConnectionCore::~ConnectionCore() {
  stop_ = true;
  if (!started_) {
    release_unstarted();
  } else if (thread_.joinable()) {
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else {
      wake();
      thread_.join();
    }
  }
}

void ConnectionCore::start() {
  if (!OwnThreads::of(ex_).add(weak_from_this())) {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    alive_ = false;
    return;
  }
  started_ = true;
  thread_ = std::thread([self = shared_from_this()] { self->loop(); });
}

void ConnectionCore::submit(Op op) {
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

void ConnectionCore::wake() {
  if (!wake_fd_) return;
  std::uint64_t one = 1;
  (void)!::write(wake_fd_.get(), &one, sizeof one);
}

void ConnectionCore::shutdown() {
  stop_ = true;
  wake();
  std::lock_guard lock(join_mutex_);
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

void ConnectionCore::mark_connected() {
  connected_ = true;
  event_ = ssh_event_new();
  if (event_) {
    ssh_event_add_session(event_, s_);
    ssh_event_add_fd(event_, wake_fd_.get(), POLLIN, &ConnectionCore::drain_wake, this);
  }
  last_keepalive_ = std::chrono::steady_clock::now();
}

std::shared_ptr<ChannelState> ConnectionCore::adopt_channel(ssh_channel ch) {
  auto st = std::make_shared<ChannelState>();
  st->ch = ch;
  st->out = make_bounded<ChannelChunk>(ex_, kChannelQueue);
  ssh_channel_set_blocking(ch, 0);
  st->callbacks.userdata = st.get();
  st->callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int status, void* user) {
    auto* c = static_cast<ChannelState*>(user);
    c->exit_status = status;
    c->got_exit_status = true;
    c->stirred = true;
  };
  // Takes nothing: the data stays in libssh's buffer for the pump's reads.
  st->callbacks.channel_data_function = [](ssh_session, ssh_channel, void*, std::uint32_t, int is_stderr, void* user) {
    auto* c = static_cast<ChannelState*>(user);
    c->stirred = true;
    c->data_waiting[is_stderr ? 1 : 0] = true;
    return 0;
  };
  st->callbacks.channel_eof_function = [](ssh_session, ssh_channel, void* user) {
    auto* c = static_cast<ChannelState*>(user);
    c->server_ended = true;
    c->stirred = true;
  };
  st->callbacks.channel_close_function = [](ssh_session, ssh_channel, void* user) {
    auto* c = static_cast<ChannelState*>(user);
    c->server_ended = true;
    c->stirred = true;
  };
  st->callbacks.channel_write_wontblock_function = [](ssh_session, ssh_channel, std::uint32_t, void* user) {
    static_cast<ChannelState*>(user)->stirred = true;
    return 0;
  };
  ssh_callbacks_init(&st->callbacks);
  ssh_set_channel_callbacks(ch, &st->callbacks);
  channels_.push_back(st);
  return st;
}

void ConnectionCore::free_channel(const std::shared_ptr<ChannelState>& st) {
  if (st->freed) return;
  st->freed = true;
  if (st->ch) {
    ssh_remove_channel_callbacks(st->ch, &st->callbacks);
    // What writers queued before the close goes out first, as far as the window allows.
    if (alive_) (void)drain_writes(*st);
    close_inbox(*st);
    if (alive_) ssh_channel_close(st->ch);
    ssh_channel_free(st->ch);
    st->ch = nullptr;
  }
  finish_reader(*st);
  // A reader still waiting here did not see the server end the channel.
  if (!st->out->try_send(asio::error_code{}, ChannelChunk{{}, false, true, true})) st->out->close();
  close_inbox(*st);
  st->held.clear();
  st->writes.clear();  // their senders close: the writers see a failure
  resolve_exit(*st);
  channels_.remove(st);
}

// Empties the wake descriptor. libssh calls this too, from any call that polls the session
// (a channel read in the pump, say), after this turn's inbox and operations were taken: the wake
// is then marked, so the turn ends with another look instead of a sleep.
int ConnectionCore::drain_wake(socket_t fd, int, void* self) {
  // One read takes the whole count and resets it; a wake after it makes the descriptor readable
  // again.
  std::uint64_t v;
  (void)!::read(fd, &v, sizeof v);
  static_cast<ConnectionCore*>(self)->wake_seen_ = true;
  return 0;
}

void ConnectionCore::loop() {
  std::list<Op> pending;
  ChannelReadBuffer buf(std::max<std::size_t>(kReadBlock, read_window_), kReadBlock);
  while (!stop_) {
    wake_seen_ = false;
    {
      std::lock_guard lock(mutex_);
      for (auto& op : incoming_) pending.push_back(std::move(op));
      incoming_.clear();
    }
    const std::uint64_t packets_before = received_.in_packets;
    step_deadline_ = std::chrono::steady_clock::time_point::max();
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
      // A channel stirred after its own pump (by a libssh call for a later one) is looked at
      // again before the owner sleeps.
      for (auto& c : snapshot) busy |= c->stirred && !c->freed;
      if (forward_listens_ > 0) busy |= accept_forwards();
      auto now = std::chrono::steady_clock::now();
      if (keepalive_.count() > 0 && now - last_keepalive_ >= keepalive_) {
        (void)send_keepalive();
        last_keepalive_ = now;
      }
      int status = ssh_get_status(s_);
      if (!ssh_is_connected(s_) || (status & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
        alive_ = false;
        break;
      }
    }
    // A packet libssh handled during this turn, inside a call for something else, may be the one
    // an operation, a channel or a forward looked at earlier in the turn waits for; nothing is
    // left on the socket to wake the owner for it, so the turn is taken again.
    busy |= received_.in_packets != packets_before;
    const int timeout = busy || wake_seen_ ? 0 : sleep_limit_ms(pending.empty());
    // Our own poll decides when to wake (libssh's event loop did not always return when the
    // socket became readable); libssh then reads, handles packets and flushes without waiting.
    pollfd fds[2] = {{wake_fd_.get(), POLLIN, 0}, {ssh_get_fd(s_), POLLIN, 0}};
    if (ssh_get_poll_flags(s_) & SSH_WRITE_PENDING) fds[1].events |= POLLOUT;
    ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
    if (fds[0].revents & POLLIN) drain_wake(wake_fd_.get(), 0, this);
    // libssh takes in every whole packet it reads and flushes what it can: with nothing to read
    // and no write waiting for room it has nothing to do, and asking would cost another poll.
    if (event_ && fds[1].revents != 0 && ssh_event_dopoll(event_, 0) == SSH_ERROR && !ssh_is_connected(s_)) {
      alive_ = false;
      break;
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
  socket_.close();
}

// How long the owner may sleep when nothing is ready: during the handshake a short while (its
// time limit is checked on each turn); once connected until the next keep-alive is due or a
// waiting step's own deadline comes, for every other step and channel moves only with a packet,
// a write or a reader, each of which wakes the owner; for ever when neither is set.
int ConnectionCore::sleep_limit_ms(bool nothing_pending) const {
  if (!connected_) return nothing_pending ? -1 : kHandshakePollMs;
  auto wake_at = step_deadline_;
  if (keepalive_.count() > 0) wake_at = std::min(wake_at, last_keepalive_ + keepalive_);
  if (wake_at == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left = wake_at - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so the owner does not wake just short of the deadline and sleep once more.
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// One keep-alive call; true when it sent a request. libssh keeps one global request at a time:
// while the last one waits for its answer a call only looks for that answer, and a call that finds
// it answered clears it without sending, so only the packet count tells whether a request went out.
bool ConnectionCore::send_keepalive() {
  if (keepalives_held_) return false;
  const std::uint64_t sent = received_.out_packets;
  const std::uint64_t heard = received_.in_packets;
  ssh_send_keepalive(s_);
  if (received_.out_packets == sent) return false;
  heard_at_last_request_ = heard;
  keepalive_unanswered_ = true;
  return true;
}

bool ConnectionCore::ask_for_reply() {
  // A tunnel's request waits for its answer: that answer is due as well.
  if (keepalives_held_) return true;
  // A first call that only cleared an answered request leaves the way free for the second.
  if (send_keepalive() || send_keepalive()) return true;
  // The last request is still unanswered: its answer is still due unless the server has spoken
  // since it went out.
  return received_.in_packets == heard_at_last_request_;
}

// A session whose thread never ran: nothing was connected and no channel was opened.
void ConnectionCore::release_unstarted() {
  forwarded_->close();
  if (s_) ssh_free(s_);
  s_ = nullptr;
  socket_.close();
}

// One non-blocking read of the channel's stdout or stderr, topping up its receive window when
// due. libssh 0.10 opens every channel with a small window, keeps it near 1.2 MB and tops it up
// only once half of it is used, which over a long round trip caps a download well below what the
// link carries. A read that asks for more than the channel holds plus its window makes libssh
// grow the window to the size asked for; so the first read of a channel, and every read once
// half of the configured window has been read since the last top-up, asks for all of it.
int ConnectionCore::read_channel(ChannelState& c, ChannelReadBuffer& buf, int is_stderr) const {
  const bool due = !c.window_grown || c.read_since_top_up >= read_window_ / 2;
  const bool top_up = read_window_ > kReadBlock && due && !ssh_channel_is_eof(c.ch) && !ssh_channel_is_closed(c.ch);
  if (!top_up) {
    return ssh_channel_read_nonblocking(c.ch, buf.data(), static_cast<std::uint32_t>(kReadBlock), is_stderr);
  }
  c.window_grown = true;
  c.read_since_top_up = 0;
  return ssh_channel_read_timeout(c.ch, buf.data(), static_cast<std::uint32_t>(buf.size()), is_stderr, 0);
}

// Hands queued writes to libssh, as many as the remote window takes in this turn, joining small
// ones into blocks of up to kWriteBlock. True when anything moved.
bool ConnectionCore::drain_writes(ChannelState& c) {
  {
    std::lock_guard lock(c.inbox.mutex);
    for (auto& w : c.inbox.queued) c.writes.push_back(std::move(w));
    c.inbox.queued.clear();
  }
  if (c.writes.empty()) return false;
  bool busy = false;
  std::size_t taken = 0;
  std::optional<SshError> failed;
  while (!c.writes.empty()) {
    auto& front = c.writes.front();
    if (front.eof) {
      if (failed || c.inbox.failed) {
        front.done->send(std::unexpected(failed ? *failed : *c.inbox.failed));
      } else if (ssh_channel_send_eof(c.ch) == SSH_ERROR) {
        front.done->send(std::unexpected(error_of(s_)));
      } else {
        front.done->send({});
      }
      c.writes.pop_front();
      busy = true;
      continue;
    }
    if (front.offset == front.data.size()) {
      c.writes.pop_front();
      continue;
    }
    std::size_t limit = std::min<std::size_t>(ssh_channel_window_size(c.ch), kWriteBlock);
    if (limit == 0) break;
    const std::uint8_t* block = front.data.data() + front.offset;
    std::size_t n = std::min(front.data.size() - front.offset, limit);
    if (n < limit && c.writes.size() > 1 && !c.writes[1].eof) {
      scratch_.clear();
      for (auto& w : c.writes) {
        if (w.eof || scratch_.size() == limit) break;
        std::size_t k = std::min(w.data.size() - w.offset, limit - scratch_.size());
        scratch_.insert(scratch_.end(), w.data.begin() + static_cast<long>(w.offset),
                        w.data.begin() + static_cast<long>(w.offset + k));
      }
      block = scratch_.data();
      n = scratch_.size();
    }
    int rc = ssh_channel_write(c.ch, block, static_cast<std::uint32_t>(n));
    if (rc < 0) {
      failed = error_of(s_);
      taken += front.data.size() - front.offset;
      c.writes.pop_front();
      continue;
    }
    if (rc == 0) break;
    taken += static_cast<std::size_t>(rc);
    for (auto left = static_cast<std::size_t>(rc); left > 0;) {
      auto& w = c.writes.front();
      std::size_t k = std::min(left, w.data.size() - w.offset);
      w.offset += k;
      left -= k;
      if (w.offset == w.data.size()) c.writes.pop_front();
    }
    busy = true;
  }
  std::vector<WriteDone> released;
  {
    std::lock_guard lock(c.inbox.mutex);
    c.inbox.backlog -= std::min(taken, c.inbox.backlog);
    if (failed && !c.inbox.failed) c.inbox.failed = failed;
    if (c.inbox.failed || c.inbox.backlog < kWriteBacklog) released.swap(c.inbox.waiting);
  }
  for (auto& done : released) {
    if (c.inbox.failed) {
      done->send(std::unexpected(*c.inbox.failed));
    } else {
      done->send({});
    }
  }
  return busy;
}

bool ConnectionCore::pump(const std::shared_ptr<ChannelState>& sp, ChannelReadBuffer& buf) {
  ChannelState& c = *sp;
  if (c.freed) return false;
  c.stirred = false;
  bool busy = drain_writes(c);
  if (!flush_held(c, busy)) return busy;
  if (!c.reader_done) {
    bool got = false;
    // Everything libssh holds for the channel, up to a burst, goes to the reader in this turn.
    for (std::size_t burst = 0; burst < kReadBurst && c.held.empty(); ++burst) {
      bool more = false;
      for (int is_stderr = 0; is_stderr < 2 && c.held.empty(); ++is_stderr) {
        if (!c.data_waiting[is_stderr]) continue;
        c.data_waiting[is_stderr] = false;
        int n = read_channel(c, buf, is_stderr);
        if (n > 0) {
          c.data_waiting[is_stderr] = true;
          c.read_since_top_up += static_cast<std::size_t>(n);
          offer_read(c, buf.data(), static_cast<std::size_t>(n), is_stderr == 1);
          buf.release_after(static_cast<std::size_t>(n));
          got = more = true;
        } else if (n == SSH_ERROR) {
          finish_reader(c);
          offer(c, ChannelChunk{{}, false, true, true});
          return true;
        }
      }
      if (!more) break;
    }
    busy |= got;
    if (!got && c.held.empty() && (ssh_channel_is_eof(c.ch) || ssh_channel_is_closed(c.ch))) {
      finish_reader(c);
      offer(c, ChannelChunk{{}, false, true, !c.server_ended && !ssh_channel_is_eof(c.ch)});
      busy = true;
    }
  }
  if (c.reader_done && !c.exit_waiters.empty() && (c.got_exit_status || ssh_channel_is_closed(c.ch))) {
    resolve_exit(c);
  }
  return busy;
}

bool ConnectionCore::accept_forwards() {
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

}  // namespace tessaline::ssh
