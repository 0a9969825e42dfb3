#include <algorithm>
#include <cstring>

#include "file_manager/sftp/client_core.hpp"

namespace tessaline::sftp {

namespace {

constexpr const char* kFsyncExtension = "fsync@openssh.com";

std::vector<std::uint8_t> close_packet(std::uint32_t id, const std::string& handle) {
  PacketWriter w(kClose, id, handle.size() + 8);
  w.str(handle);
  return std::move(w).finish();
}

}  // namespace

RemoteFile::RemoteFile(std::shared_ptr<ClientCore> core, std::string handle)
    : core_(std::move(core)), handle_(std::move(handle)) {}

RemoteFile::~RemoteFile() {
  if (closed_) return;
  std::uint32_t id = core_->next_id();
  core_->send_detached(close_packet(id, handle_), id);
  core_->handles.fetch_sub(1);
}

void RemoteFile::drop_reads() {
  // Replies still on their way are dropped when they arrive.
  ahead_.clear();
  probe_sent_ = false;
}

void RemoteFile::issue_reads() {
  const std::uint32_t size = core_->read_size;
  while (!eof_ && ahead_.size() < window_) {
    std::uint32_t length = size;
    if (size_hint_) {
      // Up to the expected end in requests that fit it exactly, then one request that finds the
      // end (or the bytes of a file that grew).
      if (next_read_ >= *size_hint_) {
        if (probe_sent_) break;
        probe_sent_ = true;
      } else {
        length = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, *size_hint_ - next_read_));
      }
    }
    std::uint32_t id = core_->next_id();
    PacketWriter w(kRead, id, handle_.size() + 24);
    w.str(handle_).u64(next_read_).u32(length);
    ahead_.push_back(InFlight{next_read_, length, core_->send(std::move(w).finish(), id)});
    next_read_ += length;
  }
}

void RemoteFile::read_ahead(std::size_t bytes) {
  const std::size_t size = core_->read_size;
  std::size_t wanted = std::max<std::size_t>(1, (bytes + size - 1) / size);
  if (size_hint_ && bytes >= *size_hint_) ++wanted;
  window_ = std::min(kMaxReadAheadRequests, std::max(window_, wanted));
  issue_reads();
}

asio::awaitable<SftpResult<std::size_t>> RemoteFile::read(std::span<std::uint8_t> buf) {
  // The window opens with what this read needs and doubles with every read: a small file costs
  // few requests, a large one soon runs with the whole read-ahead.
  const std::size_t needed = std::max<std::size_t>(1, (buf.size() + core_->read_size - 1) / core_->read_size);
  window_ = std::min(kMaxReadAheadRequests, std::max(needed, window_ * 2));
  std::size_t filled = 0;
  while (filled < buf.size()) {
    if (spare_pos_ < spare_.size()) {
      std::size_t n = std::min(buf.size() - filled, spare_.size() - spare_pos_);
      std::memcpy(buf.data() + filled, spare_.data() + spare_pos_, n);
      spare_pos_ += n;
      filled += n;
      continue;
    }
    if (eof_) break;
    issue_reads();
    if (ahead_.empty()) {
      // The request past the expected end brought data: the file grew, so the size no longer
      // bounds the reads.
      size_hint_.reset();
      issue_reads();
    }
    InFlight f = std::move(ahead_.front());
    ahead_.pop_front();
    auto r = co_await await_reply(f.reply);
    if (!r) {
      drop_reads();
      eof_ = true;
      co_return std::unexpected(r.error());
    }
    if (r->type == kStatus) {
      auto err = reply_error(*r);
      drop_reads();
      eof_ = true;
      if (err.status == kStatusEof) break;
      co_return std::unexpected(err);
    }
    if (r->type != kData) {
      drop_reads();
      eof_ = true;
      co_return std::unexpected(unexpected_packet());
    }
    PacketReader in(r->body);
    auto data = in.str_view();
    if (in.failed() || data.size() > f.length) {
      drop_reads();
      eof_ = true;
      co_return std::unexpected(unexpected_packet());
    }
    if (data.empty()) {
      eof_ = true;
      drop_reads();
      break;
    }
    std::size_t n = std::min(buf.size() - filled, data.size());
    std::memcpy(buf.data() + filled, data.data(), n);
    filled += n;
    if (n < data.size()) {
      spare_.assign(data.begin() + static_cast<std::ptrdiff_t>(n), data.end());
      spare_pos_ = 0;
    }
    if (data.size() < f.length) {
      // A short answer: the requests behind it asked for the wrong offsets. Go on from here.
      drop_reads();
      next_read_ = f.offset + data.size();
    }
  }
  co_return filled;
}

asio::awaitable<SftpResult<void>> RemoteFile::reap_writes(std::size_t keep_bytes) {
  while (!behind_.empty() && behind_bytes_ > keep_bytes) {
    InFlight f = std::move(behind_.front());
    behind_.pop_front();
    behind_bytes_ -= f.length;
    auto r = co_await await_reply(f.reply);
    auto ok = expect_ok(r);
    if (!ok) {
      write_error_ = ok.error();
      write_error_->from_write = true;
      behind_.clear();
      behind_bytes_ = 0;
      co_return std::unexpected(*write_error_);
    }
    confirmed_ += f.length;
  }
  co_return SftpResult<void>{};
}

asio::awaitable<SftpResult<void>> RemoteFile::write(std::span<const std::uint8_t> data) {
  if (write_error_) co_return std::unexpected(*write_error_);
  const std::uint32_t size = core_->write_size;
  while (!data.empty()) {
    std::size_t n = std::min<std::size_t>(size, data.size());
    std::uint32_t id = core_->next_id();
    PacketWriter w(kWrite, id, handle_.size() + n + 24);
    w.str(handle_).u64(next_write_).bytes(data.first(n));
    behind_.push_back(InFlight{next_write_, static_cast<std::uint32_t>(n), core_->send(std::move(w).finish(), id)});
    behind_bytes_ += n;
    next_write_ += n;
    data = data.subspan(n);
    if (behind_bytes_ > kWriteBehindBytes) {
      auto r = co_await reap_writes(kWriteBehindBytes);
      if (!r) co_return r;
    }
  }
  co_return SftpResult<void>{};
}

asio::awaitable<SftpResult<void>> RemoteFile::flush() {
  if (write_error_) co_return std::unexpected(*write_error_);
  co_return co_await reap_writes(0);
}

asio::awaitable<SftpResult<void>> RemoteFile::fsync() {
  auto flushed = co_await flush();
  if (!flushed) co_return flushed;
  if (core_->extensions.find(kFsyncExtension) == core_->extensions.end())
    co_return std::unexpected(SftpError{kStatusOpUnsupported, status_name(kStatusOpUnsupported) + ": fsync"});
  std::uint32_t id = core_->next_id();
  PacketWriter w(kExtended, id);
  w.str(kFsyncExtension).str(handle_);
  auto ch = core_->send(std::move(w).finish(), id);
  auto r = co_await await_reply(std::move(ch));
  co_return expect_ok(r);
}

asio::awaitable<SftpResult<void>> RemoteFile::close() {
  if (closed_) co_return SftpResult<void>{};
  drop_reads();
  closed_ = true;
  core_->handles.fetch_sub(1);
  // The CLOSE goes out right behind the queued writes, not after their replies: a server takes a
  // handle's requests in order, and a write it refused is still reported from its own reply.
  std::uint32_t id = core_->next_id();
  auto ch = core_->send(close_packet(id, handle_), id);
  auto flushed = co_await flush();
  auto r = co_await await_reply(std::move(ch));
  if (!flushed) co_return flushed;
  co_return expect_ok(r);
}

}  // namespace tessaline::sftp
