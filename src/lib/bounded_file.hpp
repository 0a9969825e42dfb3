// Reading a file that the user named: a regular file only, and never more than the caller's
// ceiling. A FIFO would stall the reader until some writer appears and a device such as /dev/zero
// never ends, so both are refused before a byte is read. The calls block: run them on the blocking
// pool. A symbolic link to a regular file is followed like the file itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "lib/unique_fd.hpp"

namespace tessaline {

struct FileReadError {
  enum class Kind {
    kSystem,      // a call failed: `error` says why (a folder gives EISDIR)
    kNotRegular,  // a FIFO, socket or device
    kTooLarge,    // past the caller's ceiling
  } kind = Kind::kSystem;
  std::error_code error;
};

// An open regular file, read from its start in steps (a header first, then the rest).
class RegularFile {
 public:
  static std::expected<RegularFile, FileReadError> open(const std::filesystem::path& path);

  // The size when opened; a file that grows meanwhile is caught by the reads' own limits.
  std::uint64_t size() const { return size_; }
  // Appends up to `n` further bytes to `out`; fewer only at the end of the file.
  std::expected<void, FileReadError> read_append(std::string& out, std::size_t n);
  // Appends the rest of the file to `out`, refusing it once `out` would pass `max_total` bytes.
  std::expected<void, FileReadError> read_rest(std::string& out, std::size_t max_total);

 private:
  RegularFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// The whole file, refused past `max_bytes`.
std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace tessaline
