// The local end of a download. The bytes go to a new file beside the target, named
// ".{name}.{random}.tessaline-part", and replace the target only once the whole file has
// arrived: a cancelled or failed download removes that file and leaves an existing target as it
// was, and a dropped connection never leaves a truncated file under the real name.
//
// The target itself is never opened. An existing target must be a regular file: a link there
// (even a dangling one, which would lead the write somewhere else) and a pipe, device or folder
// are refused. The new file is made exclusively and without following links. A new target gets
// the local default mode narrowed by the remote file's permission bits (a bit is never added); a
// replaced target keeps its own mode.
//
// A first write of at most kHeldFirstWrite bytes is kept and written by the job that puts the
// file in place: a small file costs one trip to the blocking pool for its bytes and its name.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/runtime.hpp"
#include "lib/unique_fd.hpp"

namespace tessaline::file_manager {

// Marks the temporary files of downloads.
inline constexpr std::string_view kDownloadPartSuffix = ".tessaline-part";
inline constexpr std::size_t kHeldFirstWrite = 64 * 1024;

// The refusal of `target` as a download target, or none: "Refusing to write through a link: {}"
// or "Not a regular file: {}". A missing target is fine. Blocking (one lstat).
std::optional<std::string> download_target_refusal(const std::string& target);

// The mode a new downloaded file is created with (the umask still applies): read and write for
// everyone, narrowed by the remote permission bits when they are known.
std::uint32_t new_download_mode(std::optional<std::uint32_t> remote_permissions);

class DownloadFile {
 public:
  DownloadFile() = default;
  DownloadFile(DownloadFile&& o) noexcept;
  DownloadFile& operator=(DownloadFile&& o) noexcept;
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  // A download torn down before it ended leaves nothing behind.
  ~DownloadFile();

  // Checks the target (download_target_refusal) and makes the temporary file beside it.
  static asio::awaitable<std::expected<DownloadFile, std::string>> create(
      asio::thread_pool& pool, std::string target, std::optional<std::uint32_t> remote_permissions);
  // The same, on the calling thread (a job of the blocking pool that does more around it); the
  // file's later work goes to `pool`.
  static std::expected<DownloadFile, std::string> create_now(asio::thread_pool& pool, std::string target,
                                                             std::optional<std::uint32_t> remote_permissions);

  // Writes every byte, calling write again for the rest; a call that accepts nothing fails. A
  // small first write is only kept (see above): its failure shows at the commit.
  asio::awaitable<std::expected<void, std::string>> write_all(std::span<const std::uint8_t> data);
  // Closes the temporary file and puts it in the target's place (with the replaced target's mode).
  // On failure the temporary file is removed and the target is left as it was.
  asio::awaitable<std::expected<void, std::string>> commit();
  // Closes and removes the temporary file; the target stays as it was.
  asio::awaitable<void> discard();

  const std::string& part_path() const { return part_; }

 private:
  void drop_now() noexcept;

  asio::thread_pool* pool_ = nullptr;
  UniqueFd fd_;
  std::string target_;
  std::string part_;
  std::optional<std::uint32_t> keep_mode_;  // the replaced target's mode
  std::vector<std::uint8_t> held_;          // a small first write, not yet in the file
  bool wrote_ = false;                      // a write went to the file or was held
};

}  // namespace tessaline::file_manager
