// The owner of one libssh session: its thread, its queue of operations and the state of its
// channels. Internal to the SSH connection layer (ssh_connection.cpp, ssh_channel.cpp).
//
// The ownership rule: a libssh session is not thread-safe, so every libssh call for the session
// and its channels is made on the owner's thread. Everyone else hands it operations (`submit`,
// `run`) and writes through a channel's inbox, and takes its output from bounded queues.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "lib/unique_fd.hpp"
#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::ssh {

class ChannelReadBuffer;

// Bytes a channel's writers may have queued for the owner before a write waits for room: enough
// to keep the remote window full between two turns of the loop, small enough to bound memory
// when the far side reads slowly.
inline constexpr std::size_t kWriteBacklog = 1024 * 1024;

// What a step that never ran answers once the connection has ended (torn down, lost or closed):
// the text the commands give for a session that is not connected.
inline SshError closed_error() { return {SshErrorKind::Disconnected, "Session not connected"}; }

// The session's last error, as our error kinds word it.
SshError error_of(ssh_session s);

bool text_contains(const std::string& haystack, std::string_view needle);

// The socket a session runs over. libssh closes a descriptor it was handed on some of its
// failure paths and leaves it open on an orderly end, so the owner closes it after ssh_free
// unless libssh already has: the descriptor is closed only while it still names the very socket
// it was given (same device and inode), never a later file that reused its number.
class OwnedSocket {
 public:
  explicit OwnedSocket(int fd);
  ~OwnedSocket() { close(); }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;

  void close();

 private:
  int fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// An operation for the owner thread: called on every turn of the loop until it returns true.
using Op = std::function<bool()>;

using WriteDone = std::shared_ptr<OneShotSender<SshResult<void>>>;

// Data writes carry no `done`: they count as written once queued. An end-of-file request is
// answered once everything before it went to libssh and the EOF itself was sent.
struct WriteRequest {
  std::vector<std::uint8_t> data;
  std::size_t offset = 0;
  bool eof = false;
  WriteDone done;
};

// Where writers hand their bytes over without a trip to the owner thread; guarded by `mutex`.
struct WriteInbox {
  std::mutex mutex;
  std::deque<WriteRequest> queued;  // not yet taken by the owner, in order
  std::size_t backlog = 0;          // bytes queued here or in the owner's `writes`, not yet in libssh
  std::vector<WriteDone> waiting;   // writers that found the backlog full
  std::optional<SshError> failed;   // a queued write that libssh refused: later writes report it
  bool closed = false;
};

struct ChannelState {
  ssh_channel ch = nullptr;
  std::shared_ptr<Channel<ChannelChunk>> out;
  std::deque<ChannelChunk> held;            // blocks that did not fit into `out` yet, in order
  std::atomic<bool> reader_stalled{false};  // `held` waits for room: the reader wakes the owner
  bool window_grown = false;                // the first read grew the window to the configured one
  std::size_t read_since_top_up = 0;        // bytes read since the window was last topped up
  WriteInbox inbox;
  std::deque<WriteRequest> writes;  // owner thread only
  bool reader_done = false;
  // The server sent end-of-file or closed the channel. libssh also reads a channel as closed once
  // the whole session is gone, which must not pass for the server's own end. Owner thread only.
  bool server_ended = false;
  bool freed = false;
  bool got_exit_status = false;
  int exit_status = -1;
  std::vector<std::shared_ptr<OneShotSender<std::optional<int>>>> exit_waiters;
  ssh_channel_callbacks_struct callbacks{};
  // libssh handled a packet of this channel (data, window, end) since the owner last looked at
  // it. Any libssh call polls the whole session, so a packet may arrive while another stream or
  // channel is pumped, leaving nothing on the socket to wake the owner. Owner thread only.
  bool stirred = false;
  // libssh may hold data of the stream (0: stdout, 1: stderr) that no read has taken yet: set when
  // data arrives and after every read that took some, cleared by a read that found none. A read
  // of an empty stream makes libssh poll the socket, so the pump skips streams known to be empty.
  // Owner thread only.
  bool data_waiting[2] = {true, true};
};

class ConnectionCore : public OwnThread, public std::enable_shared_from_this<ConnectionCore> {
 public:
  // `fd` is the connected socket handed to libssh; the core owns it from here on.
  // `read_window` is the receive window each channel keeps (0: libssh's own).
  ConnectionCore(ssh_session s, int fd, asio::any_io_executor ex, std::chrono::seconds keepalive,
                 std::uint32_t read_window);
  ~ConnectionCore() override;

  // Starts the owner thread, unless the runtime is already stopping: then the connection is
  // closed from the start and every operation is refused.
  void start();
  void submit(Op op);
  void wake();
  void shutdown();
  void stop_and_join() override { shutdown(); }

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
  // Packets libssh has taken in on the session so far.
  std::uint64_t received_packets() const { return received_.in_packets; }
  // A step that waits asks to be run again by `at` even when nothing arrives meanwhile.
  void wake_by(std::chrono::steady_clock::time_point at) { step_deadline_ = std::min(step_deadline_, at); }
  void mark_connected();
  void add_listen() { ++forward_listens_; }
  void remove_listen() {
    if (forward_listens_ > 0) --forward_listens_;
  }

  // Packets received from and sent to the server so far. Owner thread only.
  std::uint64_t packets_heard() const { return received_.in_packets; }
  std::uint64_t packets_sent() const { return received_.out_packets; }
  // libssh has one global request in flight at a time and hands the next global request call the
  // answer of the one before, whatever it asked: while a tunnel's request waits for its answer no
  // keep-alive is sent, so neither takes the other's answer. Owner thread only.
  void hold_keepalives(bool held) { keepalives_held_ = held; }
  // True when a keep-alive went out after the last global request call that yielded an answer:
  // the answer such a call yields without having sent its own request is then the keep-alive's.
  // Clears the mark: the call has taken that answer. Owner thread only.
  bool take_keepalive_answer() { return std::exchange(keepalive_unanswered_, false); }
  // Sees to it that a keep-alive request, which the server must answer, is on its way: sends one
  // unless one is still waiting for its answer. False when the library cannot ask the server any
  // more: it still waits for the answer to its last request although the server has sent packets
  // since (a server that answers the keep-alive with "unimplemented" leaves the library waiting for
  // good, and the library sends no further keep-alive). Owner thread only.
  bool ask_for_reply();

  std::shared_ptr<ChannelState> adopt_channel(ssh_channel ch);
  void free_channel(const std::shared_ptr<ChannelState>& st);

 private:
  static int drain_wake(socket_t fd, int, void* self);
  void loop();
  int sleep_limit_ms(bool nothing_pending) const;
  void release_unstarted();
  bool send_keepalive();
  int read_channel(ChannelState& c, ChannelReadBuffer& buf, int is_stderr) const;
  bool drain_writes(ChannelState& c);
  bool pump(const std::shared_ptr<ChannelState>& sp, ChannelReadBuffer& buf);
  bool accept_forwards();

  ssh_session s_;
  OwnedSocket socket_;
  asio::any_io_executor ex_;
  std::chrono::seconds keepalive_;
  std::uint32_t read_window_;
  std::shared_ptr<Channel<ForwardedChannel>> forwarded_;
  UniqueFd wake_fd_;
  bool wake_seen_ = false;  // owner thread only: the wake descriptor was emptied in this turn
  std::thread thread_;
  std::mutex join_mutex_;  // one joiner at a time (a connection's close and the runtime's stop)
  bool started_ = false;
  std::mutex mutex_;
  std::vector<Op> incoming_;
  bool stopped_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> alive_{true};
  bool connected_ = false;
  ssh_event event_ = nullptr;
  std::list<std::shared_ptr<ChannelState>> channels_;
  std::vector<std::uint8_t> scratch_;  // small queued writes joined into one block
  int forward_listens_ = 0;
  std::chrono::steady_clock::time_point last_keepalive_;
  // The earliest time a waiting step asked for in this turn (owner thread only).
  std::chrono::steady_clock::time_point step_deadline_ = std::chrono::steady_clock::time_point::max();
  // What libssh has received and sent on the session; its packet count tells a turn that handled
  // packets, and whether a keep-alive call sent a request.
  ssh_counter_struct received_{};
  // Packets heard when the last keep-alive request went out. Owner thread only.
  std::uint64_t heard_at_last_request_ = 0;
  bool keepalives_held_ = false;
  bool keepalive_unanswered_ = false;
};

}  // namespace tessaline::ssh
