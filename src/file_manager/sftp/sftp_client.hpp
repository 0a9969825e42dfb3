// Our SFTP version 3 client over a byte stream (sftp_transport.hpp).
//
// Requests carry ids from a counter of the client; replies are handed to the request that waits
// for them, so any number of tasks use one client at once without a lock of their own, and one
// task may keep many requests in flight. One writer task sends the queued packets (several at a
// time in one stream write) and one reader task splits the stream into replies. Every request
// waits at most 10 seconds for its reply ("Timeout"). The limits that the server announces
// through OpenSSH's limits extension bound our read and write sizes and the number of handles we
// keep open.
//
// Files read sequentially ahead and write sequentially behind within a bounded window: a read of
// 256 KiB is served by several requests in flight and answered once all of them have arrived in
// order, and later requests already run while the caller writes what it got. The bytes a caller
// sees and the order in which they land are those of plain sequential calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_manager/sftp/sftp_packets.hpp"
#include "file_manager/sftp/sftp_transport.hpp"
#include "lib/channels.hpp"

namespace tessaline::sftp {

inline constexpr std::chrono::seconds kRequestTimeout{10};

struct SftpError {
  std::optional<std::uint32_t> status;  // the server's status code for a refused request
  std::string text;                     // "No such file: ...", "Timeout", "I/O: ...", ...
  bool from_write = false;              // a deferred write failure reported by a later call
};

template <class T>
using SftpResult = std::expected<T, SftpError>;

struct SftpLimits {
  std::uint64_t max_packet = 0;
  std::uint64_t max_read = 0;
  std::uint64_t max_write = 0;
  std::uint64_t max_open_handles = 0;  // 0: no limit
};

struct StatVfs {
  std::uint64_t bsize = 0, frsize = 0, blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0, favail = 0, fsid = 0,
                flag = 0, namemax = 0;
};

// A reply as it arrived: its type and the body after the request id.
struct Reply {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> body;
};

class ClientCore;
class RemoteFile;
class ReplySlot;

class SftpClient {
 public:
  // Sends the version request (no extensions of our own), waits for the server's version and,
  // when the server offers the limits extension, for its limits. Tasks run on `ex`.
  static asio::awaitable<std::expected<std::shared_ptr<SftpClient>, std::string>> create(
      std::shared_ptr<SftpTransport> transport, asio::any_io_executor ex);

  explicit SftpClient(std::shared_ptr<ClientCore> core);
  virtual ~SftpClient();
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  std::uint32_t server_version() const;
  bool has_extension(std::string_view name) const;
  const SftpLimits& limits() const;
  std::size_t open_handles() const;
  // Sizes of the single READ and WRITE requests this client sends.
  std::uint32_t read_request_size() const;
  std::uint32_t write_request_size() const;

  asio::awaitable<SftpResult<std::string>> realpath(std::string path);
  asio::awaitable<SftpResult<FileAttrs>> stat(std::string path);
  // stat() in two halves, so that one task keeps many in flight without a task for each: the
  // request goes out at once, its answer is waited for later.
  std::shared_ptr<ReplySlot> start_stat(const std::string& path);
  asio::awaitable<SftpResult<FileAttrs>> finish_stat(std::shared_ptr<ReplySlot> sent);
  asio::awaitable<SftpResult<FileAttrs>> lstat(std::string path);
  asio::awaitable<SftpResult<void>> setstat(std::string path, FileAttrs attrs);
  asio::awaitable<SftpResult<void>> mkdir(std::string path, FileAttrs attrs = {});
  asio::awaitable<SftpResult<void>> rmdir(std::string path);
  asio::awaitable<SftpResult<void>> remove(std::string path);
  asio::awaitable<SftpResult<void>> rename(std::string from, std::string to);
  // posix-rename@openssh.com: replaces an existing target.
  asio::awaitable<SftpResult<void>> posix_rename(std::string from, std::string to);
  asio::awaitable<SftpResult<StatVfs>> statvfs(std::string path);
  // Opens the folder, reads it to the end and closes it; names in the server's order. A folder of
  // more than 200,000 entries fails with "Too many entries: ...".
  asio::awaitable<SftpResult<std::vector<DirEntry>>> read_dir(std::string path);
  asio::awaitable<SftpResult<std::shared_ptr<RemoteFile>>> open(std::string path, std::uint32_t flags,
                                                                FileAttrs attrs = {});
  // open() in two halves: start_open only queues the request and may be called from any thread
  // (a background job that has just opened the local side sends it from there, without first
  // going back to the runtime); finish_open waits for its handle. Every start is finished once.
  struct OpenStarted {
    std::shared_ptr<ReplySlot> reply;  // none when it was refused before it went out
    std::optional<SftpError> refused;
  };
  OpenStarted start_open(const std::string& path, std::uint32_t flags, FileAttrs attrs = {});
  asio::awaitable<SftpResult<std::shared_ptr<RemoteFile>>> finish_open(OpenStarted started);

  // One request and its reply (for the requests above and the files).
  asio::awaitable<SftpResult<Reply>> request(PacketWriter packet, std::uint32_t id);
  std::uint32_t next_id();
  ClientCore& core() { return *core_; }

 private:
  std::shared_ptr<ClientCore> core_;
};

// An open remote file. Reads go forward from offset 0 and writes forward from offset 0; the two
// are not mixed on one file.
class RemoteFile {
 public:
  RemoteFile(std::shared_ptr<ClientCore> core, std::string handle);
  ~RemoteFile();  // closes the handle without waiting, when close() was not called
  RemoteFile(const RemoteFile&) = delete;
  RemoteFile& operator=(const RemoteFile&) = delete;

  // The size the file is expected to have (from a listing or a stat): reads then ask for exactly
  // that much and one request more to find the end.
  void set_size_hint(std::uint64_t size) { size_hint_ = size; }
  // Sends the read requests for the first `bytes` now, and the one that finds the end when the size
  // hint says they reach it; the reads that follow take their replies.
  void read_ahead(std::size_t bytes);
  // Fills `buf` from the current offset; fewer bytes only at the end of the file, 0 at its end.
  asio::awaitable<SftpResult<std::size_t>> read(std::span<std::uint8_t> buf);
  // Queues every byte for writing at the current offset. A refused write is reported by this or a
  // later call (with from_write set).
  asio::awaitable<SftpResult<void>> write(std::span<const std::uint8_t> data);
  // Waits for every queued write; then the file's data are on the server.
  asio::awaitable<SftpResult<void>> flush();
  // fsync@openssh.com, after the queued writes.
  asio::awaitable<SftpResult<void>> fsync();
  // Closes the handle behind the queued writes and waits for all their replies.
  asio::awaitable<SftpResult<void>> close();
  // Bytes the server has confirmed written, counted from offset 0 without a gap.
  std::uint64_t confirmed_bytes() const { return confirmed_; }

 private:
  struct InFlight {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::shared_ptr<ReplySlot> reply;
  };
  void issue_reads();
  void drop_reads();
  asio::awaitable<SftpResult<void>> reap_writes(std::size_t keep_bytes);

  std::shared_ptr<ClientCore> core_;
  std::string handle_;
  bool closed_ = false;
  // Reading.
  std::deque<InFlight> ahead_;
  std::uint64_t next_read_ = 0;
  std::size_t window_ = 0;
  std::optional<std::uint64_t> size_hint_;
  bool probe_sent_ = false;
  bool eof_ = false;
  std::vector<std::uint8_t> spare_;  // bytes that arrived beyond what the last read asked for
  std::size_t spare_pos_ = 0;
  // Writing.
  std::deque<InFlight> behind_;
  std::size_t behind_bytes_ = 0;
  std::uint64_t next_write_ = 0;
  std::uint64_t confirmed_ = 0;
  std::optional<SftpError> write_error_;
};

}  // namespace tessaline::sftp
