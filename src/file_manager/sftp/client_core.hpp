// The shared inside of an SFTP client: the request table, the outgoing queue and the three tasks
// that serve them (writer, reader, time-out sweep). Internal to src/file_manager/sftp/.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "file_manager/sftp/sftp_client.hpp"

namespace tessaline::sftp {

// Where one request's reply is handed to whoever waits for it. A waiter on the runtime is resumed
// by the thread that hands the reply over when that thread runs the waiter's executor (the reader
// task, the time-out sweep), not queued behind a post that would wake another thread for it; a
// reply that comes before anyone waits is kept, and taking it then costs no wait at all. Only the
// first reply counts. A wait is not cancellable: it ends with the reply, the connection's end or
// the time-out sweep, which every request meets.
class ReplySlot {
 public:
  void complete(SftpResult<Reply> r) {
    std::move_only_function<void(SftpResult<Reply>)> waiter;
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      if (!waiter_) {
        value_ = std::move(r);
        return;
      }
      waiter = std::move(waiter_);
    }
    waiter(std::move(r));
  }

  // The reply if it has come; it is taken.
  std::optional<SftpResult<Reply>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

  // One waiter at a time.
  auto async_wait() {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(SftpResult<Reply>)>(
        [this](auto handler) {
          std::unique_lock lock(mutex_);
          if (value_) {
            // It came between the caller's look and this wait: handed over through the queue, since
            // the waiter is still inside its own suspension here.
            auto r = std::exchange(value_, std::nullopt);
            lock.unlock();
            auto ex = asio::get_associated_executor(handler);
            asio::post(ex, [h = std::move(handler), r = std::move(*r)]() mutable { std::move(h)(std::move(r)); });
            return;
          }
          waiter_ = [h = std::move(handler)](SftpResult<Reply> r) mutable {
            auto ex = asio::get_associated_executor(h);
            asio::dispatch(ex, [h = std::move(h), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
          };
        },
        asio::use_awaitable);
  }

 private:
  std::mutex mutex_;
  std::optional<SftpResult<Reply>> value_;
  std::move_only_function<void(SftpResult<Reply>)> waiter_;
  bool done_ = false;
};

// Sizes the client chooses within the server's limits.
inline constexpr std::uint32_t kDefaultRequestSize = 32 * 1024;  // without the limits extension
inline constexpr std::uint32_t kPreferredRequestSize = 64 * 1024;
inline constexpr std::size_t kMaxReadAheadRequests = 32;
inline constexpr std::size_t kWriteBehindBytes = 2 * 1024 * 1024;
// The largest reply the reader accepts: a READ answer of the largest size plus its framing.
inline constexpr std::size_t kMaxIncomingPacket = 1024 * 1024;
// Outgoing packets gathered into one stream write.
inline constexpr std::size_t kWriteBatchBytes = 512 * 1024;
inline constexpr std::chrono::milliseconds kSweepInterval{250};

class ClientCore : public std::enable_shared_from_this<ClientCore> {
 public:
  ClientCore(std::shared_ptr<SftpTransport> transport, asio::any_io_executor ex);

  // Starts the tasks; `pending_bytes` are stream bytes that arrived after the version reply.
  void start(std::vector<std::uint8_t> pending_bytes);
  // Queues a request; its reply (or failure) arrives on the returned channel.
  std::shared_ptr<ReplySlot> send(std::vector<std::uint8_t> packet, std::uint32_t id);
  // Queues a request whose reply nobody waits for.
  void send_detached(std::vector<std::uint8_t> packet, std::uint32_t id);
  // Ends the stream; every waiting and later request fails with `reason`.
  void shutdown(const std::string& reason);

  std::uint32_t next_id() { return ids_.fetch_add(1, std::memory_order_relaxed); }
  asio::any_io_executor executor() const { return ex_; }

  // Fixed once create() has finished.
  std::uint32_t version = 0;
  std::map<std::string, std::string> extensions;
  SftpLimits limits;
  std::uint32_t read_size = kDefaultRequestSize;
  std::uint32_t write_size = kDefaultRequestSize;
  std::atomic<std::size_t> handles{0};

 private:
  struct Pending {
    std::shared_ptr<ReplySlot> reply;  // null: nobody waits
    std::chrono::steady_clock::time_point sent;
  };
  asio::awaitable<void> write_loop();
  asio::awaitable<void> read_loop(std::vector<std::uint8_t> buf);
  static asio::awaitable<void> sweep_loop(std::weak_ptr<ClientCore> weak, asio::any_io_executor ex);
  // Hands a packet to the stream or queues it for the write loop (true: the loop must be woken).
  // Under `mutex_`.
  bool queue_locked(std::vector<std::uint8_t>& packet);
  void dispatch(std::span<const std::uint8_t> packet);
  void fail_all(const std::string& reason);

  std::shared_ptr<SftpTransport> transport_;
  asio::any_io_executor ex_;
  std::atomic<std::uint32_t> ids_{1};
  std::shared_ptr<Channel<bool>> wake_;
  std::mutex mutex_;
  std::unordered_map<std::uint32_t, Pending> pending_;
  std::deque<std::vector<std::uint8_t>> outgoing_;
  bool writing_ = false;  // the write loop holds a batch: later packets queue behind it
  std::chrono::steady_clock::time_point last_reply_;
  std::optional<std::string> dead_;
};

SftpError io_error(std::string detail);
SftpError unexpected_packet();
// The error of a reply that is not the status Ok.
SftpError reply_error(const Reply& r);
SftpResult<void> expect_ok(const SftpResult<Reply>& r);
// Waits for one reply on its channel.
asio::awaitable<SftpResult<Reply>> await_reply(std::shared_ptr<ReplySlot> slot);

}  // namespace tessaline::sftp
