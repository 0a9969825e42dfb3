// Folder upload: a full walk of the local tree first, then the remote folders (parents before
// children), then the files one by one through one 256 KiB buffer. Only folders and regular files
// are taken: links are neither followed nor recreated, and pipes, devices and sockets (which
// would block a read beyond any cancel) are reported as skipped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "file_manager/folder_paths.hpp"
#include "file_manager/local_file.hpp"
#include "file_manager/local_path_check.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/transfer_commands.hpp"
#include "file_manager/transfer_progress.hpp"
#include "ssh_manager/session_log.hpp"

namespace tessaline::file_manager {

namespace {

enum class LocalKind { Folder, Regular, Link, Other };

struct LocalEntry {
  std::string name;
  LocalKind kind = LocalKind::Other;
  std::uint64_t size = 0;
};

// One folder's entries, in the order the file system lists them; entries whose metadata cannot
// be read are left out.
std::expected<std::vector<LocalEntry>, std::string> list_local_folder(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(os_error_text(errno));
  std::vector<LocalEntry> out;
  int fd = ::dirfd(dir);
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    LocalEntry e{std::string(name)};
    if (S_ISLNK(st.st_mode)) {
      e.kind = LocalKind::Link;
    } else if (S_ISDIR(st.st_mode)) {
      e.kind = LocalKind::Folder;
    } else if (S_ISREG(st.st_mode)) {
      e.kind = LocalKind::Regular;
      e.size = static_cast<std::uint64_t>(st.st_size);
    }
    out.push_back(std::move(e));
  }
  ::closedir(dir);
  return out;
}

struct LocalFileItem {
  std::string local_path;
  std::string relative;
  std::uint64_t size = 0;
};

std::size_t depth_of(const std::string& relative) {
  return static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
}

}  // namespace

asio::awaitable<CommandResult> upload_dir_recursive(App& app, TransferRequest req) {
  auto& state = *app.state<ssh::SshState>();
  auto& pool = app.runtime().blocking_pool();
  if (auto guard = check_local_path(req.local_path, false); !guard) co_return fail(guard.error());
  const std::string name = upload_root_name(req.local_path);
  auto client = co_await open_session_sftp(state, req.session_id);
  if (!client) co_return fail(client.error());
  const std::string remote_root = upload_remote_root(req.remote_path, name);
  if (!req.overwrite) {
    auto existing = co_await (*client)->stat(remote_root);
    if (existing) co_return fail("EXISTS:" + remote_root);
  }

  TransferEvents ev{&app, "sftp-transfer-" + req.session_id, new_transfer_id(), name, "upload", 0};
  auto reg = co_await register_transfer(state, ev.id);
  ev.emit(0, "progress");

  // The walk, one folder listing at a time on the blocking pool.
  std::vector<std::pair<std::string, std::string>> stack{{req.local_path, std::string()}};
  std::vector<std::string> folders;
  std::vector<LocalFileItem> files;
  while (!stack.empty()) {
    auto [folder, folder_rel] = std::move(stack.back());
    stack.pop_back();
    if (reg.cancelled()) {
      ev.emit(0, "cancelled");
      co_return fail(kCancelled);
    }
    auto job = [folder] { return list_local_folder(folder); };
    std::expected<std::vector<LocalEntry>, std::string> listed;
    try {
      listed = co_await run_blocking(pool, std::move(job));
    } catch (...) {
      listed = std::unexpected(std::string("background task failed"));
    }
    if (!listed) {
      std::string msg = "read_dir " + folder + ": " + listed.error();
      ev.emit(0, "error", msg);
      co_return fail(msg);
    }
    for (auto& e : *listed) {
      std::string path = join_local(folder, e.name);
      // Only the local separator becomes "/": a backslash stays part of the name.
      std::string rel = folder_rel.empty() ? e.name : folder_rel + "/" + e.name;
      switch (e.kind) {
        case LocalKind::Folder:
          folders.push_back(rel);
          stack.emplace_back(std::move(path), std::move(rel));
          break;
        case LocalKind::Regular:
          ev.total = add_saturating(ev.total, e.size);
          files.push_back(LocalFileItem{std::move(path), std::move(rel), e.size});
          break;
        case LocalKind::Link:
          break;
        case LocalKind::Other:
          ssh::emit_session_log(app, req.session_id, "Skipped " + path + ": not a regular file", "warn");
          break;
      }
    }
  }

  // The root: one that exists already (with overwrite) is fine; one that can be neither made nor
  // found as a folder fails the upload instead of reporting it done.
  auto root_made = co_await (*client)->mkdir(remote_root);
  if (!root_made) {
    auto there = co_await (*client)->stat(remote_root);
    if (!there || !there->is_dir()) {
      std::string msg = "mkdir " + remote_root + ": " + root_made.error().text;
      ev.emit(0, "error", msg);
      co_return fail(msg);
    }
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return depth_of(a) < depth_of(b); });
  for (const auto& rel : folders) {
    if (reg.cancelled()) {
      ev.emit(0, "cancelled");
      co_return fail(kCancelled);
    }
    // Made first and looked at only when that fails: a new tree costs one request per folder.
    std::string remote = remote_root + "/" + rel;
    auto made = co_await (*client)->mkdir(remote);
    if (made) continue;
    auto there = co_await (*client)->stat(remote);
    if (!there) {
      std::string msg = "mkdir " + remote + ": " + made.error().text;
      ev.emit(0, "error", msg);
      co_return fail(msg);
    }
  }
  if (files.empty()) {
    ev.emit(0, "done");
    co_return ok_null();
  }

  std::vector<std::uint8_t> buffer(kTransferChunk);
  std::uint64_t sent = 0;
  ProgressClock clock;
  for (const auto& f : files) {
    if (reg.cancelled()) {
      ev.emit(sent, "cancelled");
      co_return fail(kCancelled);
    }
    std::string remote = remote_root + "/" + f.relative;
    auto source = co_await LocalFile::open_regular(pool, f.local_path);
    if (!source) {
      std::string msg = "open " + f.local_path + ": " + source.error();
      ev.emit(sent, "error", msg);
      co_return fail(msg);
    }
    auto target = co_await (*client)->open(remote, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
    if (!target) {
      std::string msg = "open remote " + remote + ": " + target.error().text;
      ev.emit(sent, "error", msg);
      co_return fail(msg);
    }
    // A refused write may show at a later write or at the close (writes go out behind the loop).
    auto write_failed = [&](const sftp::SftpError& e) {
      std::string msg = "write " + remote + ": " + e.text;
      ev.emit(sent, "error", msg);
      return fail(msg);
    };
    for (;;) {
      auto n = co_await source->read(buffer);
      if (!n) {
        std::string msg = "read " + f.local_path + ": " + n.error();
        ev.emit(sent, "error", msg);
        co_return fail(msg);
      }
      if (*n == 0) {
        auto closed = co_await (*target)->close();
        if (!closed) {
          if (closed.error().from_write) co_return write_failed(closed.error());
          co_return fail("shutdown " + remote + ": " + closed.error().text);
        }
        break;
      }
      auto w = co_await (*target)->write(std::span<const std::uint8_t>(buffer.data(), *n));
      if (!w) co_return write_failed(w.error());
      sent = add_saturating(sent, *n);
      if (clock.due()) ev.emit(sent, "progress");
      if (reg.cancelled()) {
        (void)co_await (*target)->close();
        ev.emit(sent, "cancelled");
        co_return fail(kCancelled);
      }
    }
  }
  ev.emit(sent, "done");
  co_return ok_null();
}

}  // namespace tessaline::file_manager
