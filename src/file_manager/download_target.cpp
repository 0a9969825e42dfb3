#include "file_manager/download_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "file_manager/local_file.hpp"
#include "lib/random_hex.hpp"
#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace {

constexpr std::uint32_t kDefaultFileMode = 0666;
constexpr std::uint32_t kPermissionBits = 0777;
// Room for the dot, the random part and the suffix within a name of at most 255 bytes.
constexpr std::size_t kPartNameKeep = 200;
constexpr std::size_t kRandomBytes = 6;

std::string part_path_for(const std::string& target) {
  const auto slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.size() > kPartNameKeep) name.resize(kPartNameKeep);
  return folder + "." + name + "." + unguessable_hex(kRandomBytes) + std::string(kDownloadPartSuffix);
}

struct Created {
  int fd = -1;
  std::string part;
  std::optional<std::uint32_t> keep_mode;
};

std::expected<Created, std::string> create_part(const std::string& target, std::uint32_t mode) {
  if (auto refusal = download_target_refusal(target)) return std::unexpected(std::move(*refusal));
  Created c;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) c.keep_mode = static_cast<std::uint32_t>(st.st_mode) & kPermissionBits;
  // A name already taken (by chance or by someone else's link) is never written through.
  for (int attempt = 0; attempt < 4; ++attempt) {
    c.part = part_path_for(target);
    c.fd = ::open(c.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  c.keep_mode ? 0600 : mode);
    if (c.fd >= 0) return c;
    if (errno != EEXIST) break;
  }
  return std::unexpected(os_error_text(errno));
}

}  // namespace

std::optional<std::string> download_target_refusal(const std::string& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return "Refusing to write through a link: " + lossy_utf8_per_byte(target);
  if (!S_ISREG(st.st_mode)) return "Not a regular file: " + lossy_utf8_per_byte(target);
  return std::nullopt;
}

std::uint32_t new_download_mode(std::optional<std::uint32_t> remote_permissions) {
  if (!remote_permissions) return kDefaultFileMode;
  return kDefaultFileMode & *remote_permissions & kPermissionBits;
}

DownloadFile::DownloadFile(DownloadFile&& o) noexcept
    : pool_(o.pool_),
      fd_(std::move(o.fd_)),
      target_(std::move(o.target_)),
      part_(std::exchange(o.part_, std::string())),
      keep_mode_(o.keep_mode_),
      held_(std::move(o.held_)),
      wrote_(o.wrote_) {}

DownloadFile& DownloadFile::operator=(DownloadFile&& o) noexcept {
  if (this != &o) {
    drop_now();
    pool_ = o.pool_;
    fd_ = std::move(o.fd_);
    target_ = std::move(o.target_);
    part_ = std::exchange(o.part_, std::string());
    keep_mode_ = o.keep_mode_;
    held_ = std::move(o.held_);
    wrote_ = o.wrote_;
  }
  return *this;
}

DownloadFile::~DownloadFile() { drop_now(); }

void DownloadFile::drop_now() noexcept {
  fd_.reset();
  if (!part_.empty()) ::unlink(std::exchange(part_, std::string()).c_str());
}

std::expected<DownloadFile, std::string> DownloadFile::create_now(asio::thread_pool& pool, std::string target,
                                                                  std::optional<std::uint32_t> remote_permissions) {
  auto made = create_part(target, new_download_mode(remote_permissions));
  if (!made) return std::unexpected(std::move(made.error()));
  DownloadFile f;
  f.pool_ = &pool;
  f.fd_.reset(made->fd);
  f.target_ = std::move(target);
  f.part_ = std::move(made->part);
  f.keep_mode_ = made->keep_mode;
  return f;
}

asio::awaitable<std::expected<DownloadFile, std::string>> DownloadFile::create(
    asio::thread_pool& pool, std::string target, std::optional<std::uint32_t> remote_permissions) {
  auto job = [&pool, target = std::move(target), remote_permissions]() mutable {
    return create_now(pool, std::move(target), remote_permissions);
  };
  co_return co_await run_blocking_or(pool, std::move(job), kBackgroundTaskFailed);
}

asio::awaitable<std::expected<void, std::string>> DownloadFile::write_all(std::span<const std::uint8_t> data) {
  if (data.empty()) co_return std::expected<void, std::string>{};
  if (!wrote_ && data.size() <= kHeldFirstWrite) {
    wrote_ = true;
    held_.assign(data.begin(), data.end());
    co_return std::expected<void, std::string>{};
  }
  wrote_ = true;
  auto job = [fd = fd_.get(), held = std::move(held_), data]() -> std::expected<void, std::string> {
    if (auto first = write_fully(fd, held); !first) return first;
    return write_fully(fd, data);
  };
  held_.clear();
  co_return co_await run_blocking_or(*pool_, std::move(job), kBackgroundTaskFailed);
}

asio::awaitable<std::expected<void, std::string>> DownloadFile::commit() {
  auto job = [fd = fd_.release(), part = part_, target = target_, keep = keep_mode_,
              held = std::move(held_)]() -> std::expected<void, std::string> {
    UniqueFd file(fd);
    if (auto written = write_fully(file.get(), held); !written) {
      file.reset();
      ::unlink(part.c_str());
      return written;
    }
    int err = 0;
    if (keep && ::fchmod(file.get(), *keep) != 0) err = errno;
    if (const int closed = file.close(); closed != 0 && err == 0) err = closed;
    if (err == 0 && ::rename(part.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
      ::unlink(part.c_str());
      return std::unexpected(os_error_text(err));
    }
    return {};
  };
  auto done = co_await run_blocking_or(*pool_, std::move(job), kBackgroundTaskFailed);
  // Renamed or removed: either way nothing of ours is left at the temporary name.
  part_.clear();
  held_.clear();
  co_return done;
}

asio::awaitable<void> DownloadFile::discard() {
  held_.clear();
  auto job = [fd = fd_.release(), part = std::exchange(part_, std::string())] {
    (void)UniqueFd(fd).close();
    if (!part.empty()) ::unlink(part.c_str());
  };
  co_await run_blocking_or(*pool_, std::move(job), [] {});
}

}  // namespace tessaline::file_manager
