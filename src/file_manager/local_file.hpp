// Local files of the transfers: opened, read, written and removed on the runtime's blocking pool,
// so no runtime thread waits on the disk. Errors read "{message} (os error {number})".
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>

#include "lib/os_error.hpp"
#include "lib/runtime.hpp"
#include "lib/unique_fd.hpp"

namespace tessaline::file_manager {

class LocalFile {
 public:
  LocalFile() = default;
  LocalFile(asio::thread_pool* pool, int fd) : pool_(pool), fd_(fd) {}

  // Read access only.
  static asio::awaitable<std::expected<LocalFile, std::string>> open_read(asio::thread_pool& pool, std::string path);
  // Read access, refused with "not a regular file" unless the path is a regular file at the moment
  // it is opened: the open itself does not wait (a pipe or a device would block it, and every read
  // after it). A link is refused too unless `follow_links`.
  static asio::awaitable<std::expected<LocalFile, std::string>> open_regular(asio::thread_pool& pool, std::string path,
                                                                             bool follow_links = false);
  // The same, on the calling thread (a job of the blocking pool that does more around it); the
  // file's reads go to `pool`.
  static std::expected<LocalFile, std::string> open_regular_now(asio::thread_pool& pool, const std::string& path,
                                                                bool follow_links = false);
  // One read call on the calling thread. Blocking.
  std::expected<std::size_t, std::string> read_now(std::span<std::uint8_t> buf);
  // Write access; created when missing, truncated when present.
  static asio::awaitable<std::expected<LocalFile, std::string>> create(asio::thread_pool& pool, std::string path);

  // One read call: up to buf.size() bytes, 0 at the end.
  asio::awaitable<std::expected<std::size_t, std::string>> read(std::span<std::uint8_t> buf);
  // Writes every byte, calling write again for the rest; a call that accepts nothing fails.
  asio::awaitable<std::expected<void, std::string>> write_all(std::span<const std::uint8_t> data);
  bool is_open() const { return fd_.is_open(); }
  void close();

 private:
  asio::thread_pool* pool_ = nullptr;
  UniqueFd fd_;
};

// Writes every byte to `fd`, calling write again for the rest; a call that accepts nothing fails.
// Blocking.
std::expected<void, std::string> write_fully(int fd, std::span<const std::uint8_t> data);

// Writes every byte to `fd` on the blocking pool, calling write again for the rest; a call that
// accepts nothing fails.
asio::awaitable<std::expected<void, std::string>> write_all_to(asio::thread_pool& pool, int fd,
                                                               std::span<const std::uint8_t> data);

// Removes a file on the blocking pool; the outcome is not reported.
asio::awaitable<void> remove_local_file(asio::thread_pool& pool, std::string path);
// Creates a folder with its missing ancestors on the blocking pool (an existing folder is fine).
asio::awaitable<std::expected<void, std::string>> create_local_folders(asio::thread_pool& pool, std::string path);

}  // namespace tessaline::file_manager
