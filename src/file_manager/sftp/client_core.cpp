/*
 * Matches SFTP replies to requests over one byte stream. A request enters the table under its id
 * and its packet goes to the stream at once or through the queue that the write loop empties. The
 * read loop cuts the incoming bytes into packets and hands each one's reply to the slot waiting
 * under that id, while the sweep fails requests that waited too long. Slots are completed only
 * after `mutex_` is released, because completing one can resume its waiter on the spot, and that
 * waiter may send again and take the same mutex.
 */
#include "file_manager/sftp/client_core.hpp"

namespace tessaline::sftp {

SftpError io_error(std::string detail) { return SftpError{std::nullopt, "I/O: " + std::move(detail), false}; }
SftpError unexpected_packet() { return SftpError{std::nullopt, "Unexpected packet", false}; }

// A status body is a code and then a message; one cut short of either gives "Unexpected packet"
// instead of a half-read status.
SftpError reply_error(const Reply& r) {
  if (r.type != kStatus) return unexpected_packet();
  PacketReader in(r.body);
  std::uint32_t code = in.u32();
  std::string message = in.str();
  if (in.failed()) return unexpected_packet();
  return SftpError{code, status_name(code) + ": " + message, false};
}

SftpResult<void> expect_ok(const SftpResult<Reply>& r) {
  if (!r) return std::unexpected(r.error());
  if (r->type == kStatus) {
    PacketReader in(r->body);
    // Only the code is read here, so an Ok status that carries no message still counts as success.
    if (in.u32() == kStatusOk && !in.failed()) return {};
  }
  return std::unexpected(reply_error(*r));
}

asio::awaitable<SftpResult<Reply>> await_reply(std::shared_ptr<ReplySlot> slot) {
  if (auto ready = slot->take()) co_return std::move(*ready);
  co_return co_await slot->async_wait();
}

// One buffered wake is enough: the write loop empties the whole queue on each, so a `try_send`
// that finds the channel full can be ignored.
ClientCore::ClientCore(std::shared_ptr<SftpTransport> transport, asio::any_io_executor ex)
    : transport_(std::move(transport)), ex_(ex), wake_(std::make_shared<Channel<bool>>(ex, 1)) {}

void ClientCore::start(std::vector<std::uint8_t> pending_bytes) {
  last_reply_ = std::chrono::steady_clock::now();
  auto self = shared_from_this();
  auto on_end = [](std::exception_ptr) {};
  asio::co_spawn(
      ex_, [self] { return self->write_loop(); }, on_end);
  // The writer and the reader hold the core strongly, so it lives until `shutdown` ends them; the
  // sweep gets only a weak pointer.
  asio::co_spawn(
      ex_, [self, b = std::move(pending_bytes)]() mutable { return self->read_loop(std::move(b)); }, on_end);
  asio::co_spawn(
      ex_, [weak = weak_from_this(), ex = ex_] { return sweep_loop(weak, ex); }, on_end);
}

// `writing_` covers a batch that has left the queue but is still being written; without that test
// a new packet could overtake it. A refused `try_write_now` must leave the bytes in `packet`,
// since they are queued next.
bool ClientCore::queue_locked(std::vector<std::uint8_t>& packet) {
  // With nothing queued before it, the packet goes to the stream from here, in this order; the
  // write loop is woken only for what has to wait.
  if (!writing_ && outgoing_.empty() && transport_->try_write_now(packet)) return false;
  outgoing_.push_back(std::move(packet));
  return true;
}

std::shared_ptr<ReplySlot> ClientCore::send(std::vector<std::uint8_t> packet, std::uint32_t id) {
  auto ch = std::make_shared<ReplySlot>();
  std::optional<std::string> refused;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (dead_) {
      refused = *dead_;
    } else {
      // Registered before the bytes leave and under the same lock, so even an immediate reply
      // finds its entry.
      pending_[id] = Pending{ch, std::chrono::steady_clock::now()};
      wake = queue_locked(packet);
    }
  }
  if (refused) {
    ch->complete(std::unexpected(io_error(*refused)));
  } else if (wake) {
    (void)wake_->try_send(asio::error_code{}, true);
  }
  return ch;
}

void ClientCore::send_detached(std::vector<std::uint8_t> packet, std::uint32_t id) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (dead_) return;
    // With no slot, the entry is simply erased by the reply or the sweep.
    pending_[id] = Pending{nullptr, std::chrono::steady_clock::now()};
    wake = queue_locked(packet);
  }
  if (wake) (void)wake_->try_send(asio::error_code{}, true);
}

void ClientCore::shutdown(const std::string& reason) {
  // Runs before the close, so `dead_` already holds this reason when the closed stream makes the
  // reader report "connection closed"; the first reason stays.
  fail_all(reason);
  transport_->close();
}

void ClientCore::fail_all(const std::string& reason) {
  std::unordered_map<std::uint32_t, Pending> failed;
  {
    std::lock_guard lock(mutex_);
    if (!dead_) dead_ = reason;
    failed.swap(pending_);
    outgoing_.clear();
  }
  wake_->close();
  for (auto& [id, p] : failed) {
    if (p.reply) p.reply->complete(std::unexpected(io_error(reason)));
  }
}

asio::awaitable<void> ClientCore::write_loop() {
  for (;;) {
    auto [ec, ignored] = co_await wake_->async_receive(use_tuple);
    if (ec) co_return;
    for (;;) {
      std::vector<std::uint8_t> batch;
      {
        std::lock_guard lock(mutex_);
        if (dead_ || outgoing_.empty()) {
          // Cleared under the lock that saw the queue empty, so a packet sent from now on may go
          // straight to the stream.
          writing_ = false;
          break;
        }
        writing_ = true;
        batch = std::move(outgoing_.front());
        outgoing_.pop_front();
        // The first packet goes whatever its size; others join only while the sum stays within the
        // limit. With packets of 65600 bytes, seven make 459200 and an eighth would pass 524288,
        // so it starts the next batch.
        while (!outgoing_.empty() && batch.size() + outgoing_.front().size() <= kWriteBatchBytes) {
          batch.insert(batch.end(), outgoing_.front().begin(), outgoing_.front().end());
          outgoing_.pop_front();
        }
      }
      auto r = co_await transport_->write(std::move(batch));
      if (!r) {
        shutdown(r.error());
        co_return;
      }
    }
  }
}

asio::awaitable<void> ClientCore::read_loop(std::vector<std::uint8_t> buf) {
  std::size_t pos = 0;
  for (;;) {
    while (buf.size() - pos >= 4) {
      // The length is big-endian and does not count its own four bytes: 00 00 00 09 means a type
      // byte, a four-byte id and four bytes of body, and `pos` moves on by 13.
      std::size_t len = (std::size_t{buf[pos]} << 24) | (std::size_t{buf[pos + 1]} << 16) |
                        (std::size_t{buf[pos + 2]} << 8) | std::size_t{buf[pos + 3]};
      // Once a length is wrong the next packet's start is unknown, so the whole connection ends.
      if (len > kMaxIncomingPacket || len < 5) {
        shutdown("malformed packet from the server");
        co_return;
      }
      // An incomplete packet stays in `buf` until later chunks finish it.
      if (buf.size() - pos - 4 < len) break;
      dispatch(std::span<const std::uint8_t>(buf.data() + pos + 4, len));
      pos += 4 + len;
    }
    if (pos > 0) {
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(pos));
      pos = 0;
    }
    auto chunk = co_await transport_->read();
    if (!chunk) {
      shutdown("connection closed");
      co_return;
    }
    if (buf.empty()) {
      buf = std::move(*chunk);
    } else {
      buf.insert(buf.end(), chunk->begin(), chunk->end());
    }
  }
}

void ClientCore::dispatch(std::span<const std::uint8_t> packet) {
  PacketReader in(packet);
  std::uint8_t type = in.u8();
  std::uint32_t id = in.u32();
  if (in.failed()) return;
  std::shared_ptr<ReplySlot> reply;
  {
    std::lock_guard lock(mutex_);
    // Set even for an id no longer in the table, since a late reply still shows that the server is
    // making progress.
    last_reply_ = std::chrono::steady_clock::now();
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // timed out or abandoned
    reply = std::move(it->second.reply);
    pending_.erase(it);
  }
  if (reply) {
    Reply r{type, std::vector<std::uint8_t>(packet.begin() + 5, packet.end())};
    reply->complete(SftpResult<Reply>(std::move(r)));
  }
}

asio::awaitable<void> ClientCore::sweep_loop(std::weak_ptr<ClientCore> weak, asio::any_io_executor ex) {
  asio::steady_timer timer(ex);
  for (;;) {
    timer.expires_after(kSweepInterval);
    (void)co_await timer.async_wait(use_tuple);
    // Held for one pass only, so the core can go away during the next timer wait.
    auto self = weak.lock();
    if (!self) co_return;
    std::vector<std::shared_ptr<ReplySlot>> expired;
    {
      std::lock_guard lock(self->mutex_);
      if (self->dead_) co_return;
      auto now = std::chrono::steady_clock::now();
      // A request waits for the server to make progress: in-order servers answer a queue of
      // requests one by one, so a request's time runs from its sending or from the last reply,
      // whichever is later.
      for (auto it = self->pending_.begin(); it != self->pending_.end();) {
        // A request sent at 0 s with the last reply at 10 s is timed from 10 s; as the sweep runs
        // every 250 ms, expiry is noticed slightly late.
        if (now - std::max(it->second.sent, self->last_reply_) >= kRequestTimeout) {
          if (it->second.reply) expired.push_back(std::move(it->second.reply));
          // Only this request fails; the connection goes on, and `dispatch` ignores the reply if
          // it still comes.
          it = self->pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& ch : expired) ch->complete(std::unexpected(SftpError{std::nullopt, "Timeout"}));
  }
}

}  // namespace tessaline::sftp
