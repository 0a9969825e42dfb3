#include "platform/folder_watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <system_error>
#include <utility>

#include "lib/os_error.hpp"

namespace tessaline::platform {

namespace {

// Everything that changes an entry's content or presence, and the end of the folder itself.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr std::size_t kReadBuffer = 16 * 1024;
constexpr const char* kEventsLost = "change reports were lost (the notification queue overflowed)";

bool lies_in(const std::filesystem::path& p, const std::filesystem::path& folder) {
  const std::string& a = p.native();
  const std::string& b = folder.native();
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

}  // namespace

std::expected<std::unique_ptr<FolderWatcher>, std::string> FolderWatcher::create(std::chrono::milliseconds debounce,
                                                                                 BatchHandler on_batch,
                                                                                 ErrorHandler on_error) {
  UniqueFd notify_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notify_fd) return std::unexpected(os_error_text(errno));
  UniqueFd wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_fd) return std::unexpected(os_error_text(errno));
  std::unique_ptr<FolderWatcher> w(
      new FolderWatcher(std::move(notify_fd), std::move(wake_fd), debounce, std::move(on_batch), std::move(on_error)));
  w->thread_ = std::thread([raw = w.get()] { raw->run(); });
  return w;
}

FolderWatcher::FolderWatcher(UniqueFd notify_fd, UniqueFd wake_fd, std::chrono::milliseconds debounce,
                             BatchHandler on_batch, ErrorHandler on_error)
    : notify_fd_(std::move(notify_fd)),
      wake_fd_(std::move(wake_fd)),
      debounce_(debounce),
      on_batch_(std::move(on_batch)),
      on_error_(std::move(on_error)) {}

FolderWatcher::~FolderWatcher() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

std::expected<void, std::string> FolderWatcher::watch(const std::filesystem::path& folder) {
  // Under the lock, so the thread never meets a descriptor it does not know yet.
  std::lock_guard lock(folders_mutex_);
  const int wd = ::inotify_add_watch(notify_fd_.get(), folder.c_str(), kWatchMask);
  if (wd < 0) return std::unexpected(os_error_text(errno));
  folders_[wd] = folder;
  roots_[wd] = false;
  return {};
}

std::expected<void, std::string> FolderWatcher::watch_tree(const std::filesystem::path& root) {
  {
    std::lock_guard lock(folders_mutex_);
    const int wd = ::inotify_add_watch(notify_fd_.get(), root.c_str(), kWatchMask);
    if (wd < 0) return std::unexpected(os_error_text(errno));
    folders_[wd] = root;
    roots_[wd] = true;
  }
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) follow_tree(it->path());
  }
  return {};
}

void FolderWatcher::report_error(std::string text) {
  if (on_error_) on_error_(std::move(text));
}

void FolderWatcher::follow_tree(const std::filesystem::path& folder) {
  // A folder made and removed again at once is simply not there any more: nothing to report.
  std::vector<std::filesystem::path> todo{folder};
  while (!todo.empty()) {
    std::filesystem::path dir = std::move(todo.back());
    todo.pop_back();
    int err = 0;
    {
      std::lock_guard lock(folders_mutex_);
      const int wd = ::inotify_add_watch(notify_fd_.get(), dir.c_str(), kWatchMask);
      if (wd < 0) {
        err = errno;
      } else {
        folders_[wd] = dir;
      }
    }
    if (err != 0) {
      if (err != ENOENT && err != ENOTDIR) report_error("watch " + dir.string() + ": " + os_error_text(err));
      continue;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, std::filesystem::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) todo.push_back(it->path());
    }
  }
}

void FolderWatcher::forget_tree(const std::filesystem::path& folder) {
  std::lock_guard lock(folders_mutex_);
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (!roots_.contains(it->first) && lies_in(it->second, folder)) {
      ::inotify_rm_watch(notify_fd_.get(), it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void FolderWatcher::run() {
  using Clock = std::chrono::steady_clock;
  std::vector<FolderChange> pending;
  std::set<std::string> pending_paths;  // of tree changes, each told once per batch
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
    pollfd fds[2] = {{notify_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & POLLIN) {
      for (;;) {
        const ssize_t got = ::read(notify_fd_.get(), buf, sizeof buf);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
          if (ev->mask & IN_Q_OVERFLOW) {
            bool any_tree = false, any_plain = false;
            {
              std::lock_guard lock(folders_mutex_);
              for (const auto& [wd, tree] : roots_) (tree ? any_tree : any_plain) = true;
            }
            if (any_plain) pending.push_back({});  // some reports were lost: the caller looks again
            if (any_tree) report_error(kEventsLost);
            continue;
          }
          std::filesystem::path folder;
          bool known = false, is_root = false, tree = false;
          {
            std::lock_guard lock(folders_mutex_);
            if (auto f = folders_.find(ev->wd); f != folders_.end()) {
              known = true;
              folder = f->second;
              auto r = roots_.find(ev->wd);
              is_root = r != roots_.end();
              tree = is_root ? r->second : true;
              if (!is_root && (ev->mask & IN_IGNORED)) folders_.erase(f);
            }
          }
          if (!known) continue;  // a folder that left the tree: its parent told of it
          auto add = [&](FolderChange change) {
            if (tree && !pending_paths.insert(change.path.native()).second) return;
            pending.push_back(std::move(change));
          };
          if (ev->mask & kFolderGone) {
            // The end of a folder below a tree's root is told by its parent under its name.
            if (!is_root) continue;
            if (!folder_gone) add({std::string(), folder});
            folder_gone = true;
          } else if (ev->len > 0) {
            std::string name(ev->name);
            std::filesystem::path path = folder / name;
            if (tree && (ev->mask & IN_ISDIR)) {
              if (ev->mask & (IN_CREATE | IN_MOVED_TO)) follow_tree(path);
              if (ev->mask & IN_MOVED_FROM) forget_tree(path);
            }
            add({std::move(name), std::move(path)});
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
      pending_paths.clear();
      on_batch_(std::exchange(pending, {}));
      if (folder_gone) {
        // Nothing more can come; wait only for the stop.
        pollfd wake = {wake_fd_.get(), POLLIN, 0};
        while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
        }
        return;
      }
    }
  }
}

}  // namespace tessaline::platform
