/*
 * Opens a path, checks through the descriptor that it is a regular file, and reads it in steps
 * under a byte ceiling. read_regular_file() chains open() and read_rest(), which leaves the loop
 * to read_append(). Reads continue from the descriptor's position, so a header must be read before
 * the rest.
 */
#include "lib/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tessaline {

namespace {

constexpr std::size_t kReadStep = 64u * 1024;

std::unexpected<FileReadError> system_failure(int err) {
  return std::unexpected(FileReadError{FileReadError::Kind::kSystem, std::error_code(err, std::generic_category())});
}

std::unexpected<FileReadError> refusal(FileReadError::Kind kind) { return std::unexpected(FileReadError{kind, {}}); }

}  // namespace

std::expected<RegularFile, FileReadError> RegularFile::open(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer; the flag is cleared again once the
  // file is known to be regular, where it changes nothing anyway.
  RegularFile file(UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)), 0);
  if (!file.fd_) return system_failure(errno);
  const int fd = file.fd_.get();
  struct stat st {};
  // Asking the descriptor rather than the path describes the very file that will be read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return system_failure(errno);
  if (S_ISDIR(st.st_mode)) return system_failure(EISDIR);
  if (!S_ISREG(st.st_mode)) return refusal(FileReadError::Kind::kNotRegular);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return system_failure(errno);
  file.size_ = static_cast<std::uint64_t>(st.st_size);
  return file;
}

std::expected<void, FileReadError> RegularFile::read_append(std::string& out, std::size_t n) {
  while (n > 0) {
    std::size_t step = std::min(n, kReadStep);
    std::size_t at = out.size();
    out.resize(at + step);
    ssize_t got = ::read(fd_.get(), out.data() + at, step);
    if (got < 0) {
      // Saved before resize() can disturb it. The unfilled tail is cut off before a retry or an
      // error return, so `out` holds only bytes really read.
      int err = errno;
      out.resize(at);
      if (err == EINTR) continue;
      return system_failure(err);
    }
    out.resize(at + static_cast<std::size_t>(got));
    if (got == 0) break;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

std::expected<void, FileReadError> RegularFile::read_rest(std::string& out, std::size_t max_total) {
  if (size_ > max_total) return refusal(FileReadError::Kind::kTooLarge);
  // `out` may already hold a header; this also keeps the subtraction below from wrapping around.
  if (out.size() > max_total) return refusal(FileReadError::Kind::kTooLarge);
  // One byte past the ceiling tells a file that grew after opening from one that fits.
  out.reserve(std::min<std::uint64_t>(size_, max_total) + 1);
  // With max_total 100 and 20 bytes in `out`, up to 81 are requested; a total of 101 is refused.
  if (auto r = read_append(out, max_total - out.size() + 1); !r) return r;
  if (out.size() > max_total) return refusal(FileReadError::Kind::kTooLarge);
  return {};
}

std::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto file = RegularFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::string out;
  if (auto r = file->read_rest(out, max_bytes); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace tessaline
