#include "platform/folder_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace tessaline::platform {

namespace {

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message() + " (os error " + std::to_string(err) + ")";
}

// Everything that changes an entry's content or presence, and the end of the folder itself.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr std::size_t kReadBuffer = 16 * 1024;

}  // namespace

std::expected<std::unique_ptr<FolderWatcher>, std::string> FolderWatcher::create(std::chrono::milliseconds debounce,
                                                                                 BatchHandler on_batch) {
  int notify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_fd < 0) return std::unexpected(errno_text(errno));
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int err = errno;
    ::close(notify_fd);
    return std::unexpected(errno_text(err));
  }
  std::unique_ptr<FolderWatcher> w(new FolderWatcher(notify_fd, wake_fd, debounce, std::move(on_batch)));
  w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

FolderWatcher::FolderWatcher(int notify_fd, int wake_fd, std::chrono::milliseconds debounce, BatchHandler on_batch)
    : notify_fd_(notify_fd), wake_fd_(wake_fd), debounce_(debounce), on_batch_(std::move(on_batch)) {}

FolderWatcher::~FolderWatcher() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(notify_fd_);
  ::close(wake_fd_);
}

std::expected<void, std::string> FolderWatcher::watch(const std::filesystem::path& folder) {
  if (::inotify_add_watch(notify_fd_, folder.c_str(), kWatchMask) < 0) return std::unexpected(errno_text(errno));
  return {};
}

void FolderWatcher::run() {
  using Clock = std::chrono::steady_clock;
  std::vector<FolderChange> pending;
  bool batch_pending = false;
  Clock::time_point quiet_at{};  // when the pending batch is due
  bool folder_gone = false;
  alignas(inotify_event) char buf[kReadBuffer];
  for (;;) {
    int timeout = -1;
    if (batch_pending) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quiet_at - Clock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) + 1 : 0;
    }
    pollfd fds[2] = {{notify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & POLLIN) {
      for (;;) {
        const ssize_t got = ::read(notify_fd_, buf, sizeof buf);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          if (ev->mask & IN_Q_OVERFLOW) {
            pending.push_back({});  // some reports were lost: the caller looks again
          } else if (ev->mask & kFolderGone) {
            if (!folder_gone) pending.push_back({});
            folder_gone = true;
          } else if (ev->len > 0) {
            pending.push_back({std::string(ev->name)});
          }
        }
      }
      if (!pending.empty()) {
        batch_pending = true;
        quiet_at = Clock::now() + debounce_;
      }
      continue;
    }
    if (batch_pending && Clock::now() >= quiet_at) {
      batch_pending = false;
      on_batch_(std::exchange(pending, {}));
      if (folder_gone) {
        // Nothing more can come; wait only for the stop.
        pollfd wake = {wake_fd_, POLLIN, 0};
        while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
        }
        return;
      }
    }
  }
}

}  // namespace tessaline::platform
