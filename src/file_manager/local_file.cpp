/*
 * Runs blocking POSIX file calls as jobs on a thread pool and hands their results back to
 * coroutines as std::expected. A LocalFile owns its descriptor but only points to its pool, so the
 * pool must outlive it. Reads and writes pass a bare descriptor and a span to the job, so the file
 * must stay open and the buffer alive until the await ends. open_regular_now, read_now and
 * write_fully work on the calling thread instead.
 */
#include "file_manager/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tessaline::file_manager {

namespace {

using OpenResult = std::expected<LocalFile, std::string>;

asio::awaitable<std::expected<int, std::string>> open_fd(asio::thread_pool& pool, std::string path, int flags) {
  auto job = [path = std::move(path), flags]() -> std::expected<int, std::string> {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    // errno belongs to the thread that made the call, so it is turned into text here, inside the
    // job.
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return fd;
  };
  co_return co_await run_blocking_or(pool, std::move(job), kBackgroundTaskFailed);
}

}  // namespace

asio::awaitable<OpenResult> LocalFile::open_read(asio::thread_pool& pool, std::string path) {
  auto fd = co_await open_fd(pool, std::move(path), O_RDONLY);
  if (!fd) co_return std::unexpected(fd.error());
  co_return LocalFile(&pool, *fd);
}

std::expected<LocalFile, std::string> LocalFile::open_regular_now(asio::thread_pool& pool, const std::string& path,
                                                                  bool follow_links) {
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting; it is cleared once the file
  // proves regular. O_NOFOLLOW covers only the last component, so links earlier in the path are
  // still followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return std::unexpected(os_error_text(errno));
  UniqueFd owned(fd);
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer holds for the very file that will be
  // read; a refusal closes it through owned.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return LocalFile(&pool, owned.release());
}

asio::awaitable<OpenResult> LocalFile::open_regular(asio::thread_pool& pool, std::string path, bool follow_links) {
  auto job = [&pool, path = std::move(path), follow_links] { return open_regular_now(pool, path, follow_links); };
  co_return co_await run_blocking_or(pool, std::move(job), kBackgroundTaskFailed);
}

asio::awaitable<OpenResult> LocalFile::create(asio::thread_pool& pool, std::string path) {
  auto fd = co_await open_fd(pool, std::move(path), O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) co_return std::unexpected(fd.error());
  co_return LocalFile(&pool, *fd);
}

namespace {

std::expected<std::size_t, std::string> read_fd(int fd, std::span<std::uint8_t> buf) {
  // Only an interrupted call is repeated; a short read goes back as it is. An empty buf gives 0,
  // which a caller would take for the end.
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
}

}  // namespace

std::expected<std::size_t, std::string> LocalFile::read_now(std::span<std::uint8_t> buf) {
  return read_fd(fd_.get(), buf);
}

asio::awaitable<std::expected<std::size_t, std::string>> LocalFile::read(std::span<std::uint8_t> buf) {
  auto job = [fd = fd_.get(), buf] { return read_fd(fd, buf); };
  co_return co_await run_blocking_or(*pool_, std::move(job), kBackgroundTaskFailed);
}

std::expected<void, std::string> write_fully(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Continues after the bytes already taken: of 10 bytes with 4 written, the next call gets 6
    // from offset 4.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    // Trying again could loop forever without progress.
    if (n == 0) return std::unexpected(std::string("write accepted no bytes"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

asio::awaitable<std::expected<void, std::string>> write_all_to(asio::thread_pool& pool, int fd,
                                                               std::span<const std::uint8_t> data) {
  auto job = [fd, data] { return write_fully(fd, data); };
  co_return co_await run_blocking_or(pool, std::move(job), kBackgroundTaskFailed);
}

asio::awaitable<std::expected<void, std::string>> LocalFile::write_all(std::span<const std::uint8_t> data) {
  return write_all_to(*pool_, fd_.get(), data);
}

void LocalFile::close() { fd_.reset(); }

asio::awaitable<void> remove_local_file(asio::thread_pool& pool, std::string path) {
  auto job = [path = std::move(path)] { ::unlink(path.c_str()); };
  co_await run_blocking_or(pool, std::move(job), [] {});
}

asio::awaitable<std::expected<void, std::string>> create_local_folders(asio::thread_pool& pool, std::string path) {
  auto job = [path = std::move(path)]() -> std::expected<void, std::string> {
    std::error_code ec;
    // create_directories returns false for a folder that already exists, so ec is what tells a
    // failure.
    std::filesystem::create_directories(path, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    return {};
  };
  co_return co_await run_blocking_or(pool, std::move(job), kBackgroundTaskFailed);
}

}  // namespace tessaline::file_manager
