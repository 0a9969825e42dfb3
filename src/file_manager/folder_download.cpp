// Folder download: a full scan of the remote tree first (so every event of the copy carries the
// final total), then the files one by one through one 256 KiB buffer, each file's local parent
// made just before it.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "file_manager/download_target.hpp"
#include "file_manager/folder_paths.hpp"
#include "file_manager/local_file.hpp"
#include "file_manager/path_guard.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/transfer_commands.hpp"
#include "file_manager/transfer_progress.hpp"
#include "ssh_manager/session_log.hpp"

namespace tessaline::file_manager {

namespace {

struct RemoteFileItem {
  std::string remote_path;
  std::string relative;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> permissions;
};

// Makes the folders of `relative`'s parent below `root`, one level at a time, and checks every
// folder and the file's own path with the path guard: a local link inside the destination (which
// would lead the file elsewhere) and an auto-run place are refused. The refusal text, or none.
// Blocking.
std::optional<std::string> prepare_local_place(const std::string& root, const std::string& relative) {
  std::string path = root;
  std::string_view rest = relative;
  for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    path = join_local(path, rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    if (auto guard = guard_path(path, true); !guard) return guard.error();
    if (::mkdir(path.c_str(), 0777) != 0) {
      const int err = errno;
      struct stat st {};
      if (err != EEXIST || ::lstat(path.c_str(), &st) != 0) return "mkdir " + path + ": " + os_error_text(err);
      if (S_ISLNK(st.st_mode)) return "Refusing to write through a link: " + path;
      if (!S_ISDIR(st.st_mode)) return "mkdir " + path + ": " + os_error_text(ENOTDIR);
    }
  }
  if (auto guard = guard_path(join_local(path, rest), true); !guard) return guard.error();
  return std::nullopt;
}

}  // namespace

asio::awaitable<CommandResult> download_dir_recursive(App& app, TransferRequest req) {
  auto& state = *app.state<ssh::SshState>();
  auto& pool = app.runtime().blocking_pool();
  auto guarded = guard_path(req.local_path, true);
  if (!guarded) co_return fail(guarded.error());
  const std::string name = download_folder_name(req.remote_path);
  const std::string dest = join_local(req.local_path, name);
  // The folder the download makes is checked too: a remote "autostart" folder must not land in a
  // place that starts its files at log-in.
  if (auto refusal = listed_path_refusal(*guarded / name)) co_return fail(std::move(*refusal));
  if (!req.overwrite) {
    struct stat st {};
    if (::stat(dest.c_str(), &st) == 0) co_return fail("EXISTS:" + dest);
  }
  // An existing destination that is a link would take the whole tree somewhere else.
  if (struct stat st{}; ::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    co_return fail("Refusing to write through a link: " + dest);
  auto client = co_await open_session_sftp(state, req.session_id);
  if (!client) co_return fail(client.error());

  TransferEvents ev{&app, "sftp-transfer-" + req.session_id, new_transfer_id(), name, "download", 0};
  auto reg = co_await register_transfer(state, ev.id);
  ev.emit(0, "progress");

  // The scan: folders last in, first out; only regular files are collected.
  const std::string root = trim_trailing_slashes(req.remote_path);
  std::vector<std::string> stack{root};
  std::vector<RemoteFileItem> files;
  while (!stack.empty()) {
    std::string folder = std::move(stack.back());
    stack.pop_back();
    if (reg.cancelled()) {
      ev.emit(0, "cancelled");
      co_return fail(kCancelled);
    }
    auto entries = co_await (*client)->read_dir(folder);
    if (!entries) {
      std::string msg = "read_dir " + folder + ": " + entries.error().text;
      ev.emit(0, "error", msg);
      co_return fail(msg);
    }
    const std::string base = trim_trailing_slashes(folder) + "/";
    for (auto& e : *entries) {
      if (e.name == "." || e.name == "..") continue;
      std::string remote_path = base + e.name;
      if (!is_local_component_name(e.name)) {
        // A name that would lead outside the chosen folder is never used as a local name.
        ssh::emit_session_log(app, req.session_id, "Skipped remote entry with an unsafe name: " + remote_path, "warn");
        continue;
      }
      if (e.attrs.is_dir()) {
        stack.push_back(std::move(remote_path));
      } else if (e.attrs.is_regular()) {
        std::uint64_t size = e.attrs.size.value_or(0);
        ev.total = add_saturating(ev.total, size);
        std::string_view rel = remote_path;
        rel.remove_prefix(root.size());
        while (rel.starts_with('/')) rel.remove_prefix(1);
        files.push_back(RemoteFileItem{remote_path, std::string(rel), size, e.attrs.permissions});
      }
    }
  }

  // The destination folder; a folder that cannot be made fails the download even when nothing
  // would be copied into it.
  auto made = co_await create_local_folders(pool, dest);
  if (!made) {
    ev.emit(0, "error", "create " + dest + ": " + made.error());
    co_return fail("create root: " + made.error());
  }
  if (files.empty()) {
    ev.emit(0, "done");
    co_return ok_null();
  }

  std::vector<std::uint8_t> buffer(kTransferChunk);
  std::uint64_t received = 0;
  ProgressClock clock;
  for (const auto& f : files) {
    if (reg.cancelled()) {
      ev.emit(received, "cancelled");
      co_return fail(kCancelled);
    }
    const std::string local = join_local(dest, f.relative);
    auto place_job = [&dest, &f] { return prepare_local_place(dest, f.relative); };
    std::optional<std::string> refusal;
    try {
      refusal = co_await run_blocking(pool, std::move(place_job));
    } catch (...) {
      refusal = "background task failed";
    }
    if (refusal) {
      // As with an unsafe name: this file is left out, the rest of the tree still arrives.
      ssh::emit_session_log(app, req.session_id, "Skipped " + f.remote_path + ": " + *refusal, "warn");
      continue;
    }
    auto source = co_await (*client)->open(f.remote_path, sftp::kOpenRead);
    if (!source) {
      std::string msg = "open " + f.remote_path + ": " + source.error().text;
      ev.emit(received, "error", msg);
      co_return fail(msg);
    }
    (*source)->set_size_hint(f.size);
    auto target = co_await DownloadFile::create(pool, local, f.permissions);
    if (!target) {
      std::string msg = "create " + local + ": " + target.error();
      ev.emit(received, "error", msg);
      co_return fail(msg);
    }
    bool cancel_now = reg.cancelled();
    while (!cancel_now) {
      auto n = co_await (*source)->read(buffer);
      if (!n) {
        co_await target->discard();
        std::string msg = "read " + f.remote_path + ": " + n.error().text;
        ev.emit(received, "error", msg);
        co_return fail(msg);
      }
      if (*n == 0) break;
      auto w = co_await target->write_all(std::span<const std::uint8_t>(buffer.data(), *n));
      if (!w) {
        co_await target->discard();
        std::string msg = "write " + local + ": " + w.error();
        ev.emit(received, "error", msg);
        co_return fail(msg);
      }
      received = add_saturating(received, *n);
      if (clock.due()) ev.emit(received, "progress");
      cancel_now = reg.cancelled();
    }
    if (cancel_now) {
      co_await target->discard();
      ev.emit(received, "cancelled");
      co_return fail(kCancelled);
    }
    if (auto placed = co_await target->commit(); !placed) co_return fail("flush " + local + ": " + placed.error());
    // The remote handle closes without waiting for the reply (nothing depends on it), so its
    // CLOSE travels with the next file's OPEN.
  }
  ev.emit(received, "done");
  co_return ok_null();
}

}  // namespace tessaline::file_manager
