// Folder download: a full scan of the remote tree first (so every event of the copy carries the
// final total), the destination folder, then the files one by one through one 256 KiB buffer and
// the stream copy, each folder's local place made before its first file. The next file is opened
// and its first reads sent while one is copied; files are still written and put in place one
// after another.
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "file_manager/download_target.hpp"
#include "file_manager/folder_paths.hpp"
#include "file_manager/local_file.hpp"
#include "file_manager/path_guard.hpp"
#include "file_manager/remote_scan_bounds.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/transfer_commands.hpp"
#include "file_manager/transfer_progress.hpp"
#include "file_manager/transfer_steps.hpp"
#include "ssh_manager/session_log.hpp"

namespace tessaline::file_manager {

namespace {

struct RemoteFileItem {
  std::string remote_path;
  std::string relative;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> permissions;
};

// The folder part of a relative path; "" for a file at the top.
std::string_view relative_parent(std::string_view relative) {
  const auto cut = relative.rfind('/');
  return cut == std::string_view::npos ? std::string_view() : relative.substr(0, cut);
}

// The local folder a file lands in.
std::string local_parent(const std::string& root, std::string_view relative) {
  const std::string_view parent = relative_parent(relative);
  return parent.empty() ? root : join_local(root, parent);
}

// Why a file's local place is not ready: a refusal (the path guard, or a link where a folder must
// be) leaves the file out and the rest of the tree still arrives; a folder that cannot be made ends
// the download.
struct PlaceProblem {
  bool skip = false;
  std::string text;
};

// Makes the folders of `relative`'s parent below `root`, one level at a time (unless
// `parent_ready`: the file before lies in the same folder, which it made), and checks every
// folder and the file's own path with the path guard: a local link inside the destination (which
// would lead the file elsewhere) and an auto-run place are refused. Blocking.
std::optional<PlaceProblem> prepare_local_place(const std::string& root, const std::string& relative,
                                                bool parent_ready) {
  std::string path = root;
  std::string_view rest = relative;
  // A folder that cannot be made is named as the file's own parent, whichever level failed.
  auto cannot_make = [&root, &relative](int err) {
    return PlaceProblem{false, "mkdir " + local_parent(root, relative) + ": " + os_error_text(err)};
  };
  for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    path = join_local(path, rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    if (parent_ready) continue;
    if (auto guard = guard_path(path, true); !guard) return PlaceProblem{true, guard.error()};
    if (::mkdir(path.c_str(), 0777) != 0) {
      const int err = errno;
      struct stat st {};
      if (err != EEXIST || ::lstat(path.c_str(), &st) != 0) return cannot_make(err);
      if (S_ISLNK(st.st_mode)) return PlaceProblem{true, "Refusing to write through a link: " + path};
      if (!S_ISDIR(st.st_mode)) return cannot_make(ENOTDIR);
    }
  }
  // The file's own path is checked every time: the guard resolves the folders above it again.
  if (auto guard = guard_path(join_local(path, rest), true); !guard) return PlaceProblem{true, guard.error()};
  return std::nullopt;
}

using DownloadStep = std::expected<void, std::string>;

// A scan whose lists held more than this gives their memory back to the system when it is done
// with them.
constexpr std::uint64_t kGiveBackAfter = 16ull << 20;

asio::awaitable<void> give_back_memory(asio::thread_pool& pool) {
  auto job = [] { give_back_freed_memory(); };
  co_await run_blocking_or(pool, std::move(job), [] {});
}

// The checks before anything is registered; the destination folder, or the answer.
std::expected<std::string, std::string> check_download_destination(const TransferRequest& req) {
  auto guarded = guard_path(req.local_path, true);
  if (!guarded) return std::unexpected(guarded.error());
  const std::string name = download_folder_name(req.remote_path);
  std::string dest = join_local(req.local_path, name);
  // The folder the download makes is checked too: a remote "autostart" folder must not land in a
  // place that starts its files at log-in.
  if (auto refusal = listed_path_refusal(*guarded / name)) return std::unexpected(std::move(*refusal));
  if (!req.overwrite) {
    struct stat st {};
    if (::stat(dest.c_str(), &st) == 0) return std::unexpected("EXISTS:" + dest);
  }
  // An existing destination that is a link would take the whole tree somewhere else.
  if (struct stat st{}; ::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected("Refusing to write through a link: " + dest);
  return dest;
}

// A folder still to be listed, and how many levels below the root it lies.
struct PendingFolder {
  std::string path;
  std::size_t level = 0;
};

// What one found file costs the scan's lists.
std::size_t item_bytes(const RemoteFileItem& f) {
  return sizeof(RemoteFileItem) + f.remote_path.size() + f.relative.size();
}

// The scan: folders last in, first out; only regular files are collected, their sizes added to
// the total as they are found. A server decides what its listings hold, so the scan stops at the
// bounds of `budget` with the error of a folder that cannot be read.
asio::awaitable<std::expected<std::vector<RemoteFileItem>, std::string>> scan_remote_tree(const FolderTransfer& d,
                                                                                          RemoteScanBudget& budget) {
  const std::string root = trim_trailing_slashes(d.req.remote_path);
  std::vector<PendingFolder> stack{PendingFolder{root, 0}};
  budget.hold(held_bytes(root));
  std::vector<RemoteFileItem> files;
  while (!stack.empty()) {
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    budget.release(held_bytes(folder.path));
    if (d.reg.cancelled()) co_return d.ev.cancellation(0);
    if (auto deep = budget.level_refusal(folder.level))
      co_return d.ev.failure(0, "read_dir " + folder.path + ": " + *deep);
    auto entries = co_await d.client.read_dir(folder.path);
    if (!entries) co_return d.ev.failure(0, "read_dir " + folder.path + ": " + entries.error().text);
    budget.count_listing(entries->size());
    const std::string base = trim_trailing_slashes(folder.path) + "/";
    for (auto& e : *entries) {
      if (e.name == "." || e.name == "..") continue;
      std::string remote_path = base + e.name;
      if (!is_plain_remote_name(e.name)) {
        // A name that would lead outside the chosen folder, that Windows would split, or that a
        // terminal would act on when a listing prints it, is never used as a local name.
        ssh::emit_session_log(d.app, d.req.session_id,
                              "Skipped remote entry with an unsafe name: " + printable_name(remote_path), "warn");
        continue;
      }
      if (e.attrs.is_dir()) {
        budget.hold(held_bytes(remote_path));
        stack.push_back(PendingFolder{std::move(remote_path), folder.level + 1});
      } else if (e.attrs.is_regular()) {
        std::uint64_t size = e.attrs.size.value_or(0);
        d.ev.total = add_saturating(d.ev.total, size);
        std::string_view rel = remote_path;
        rel.remove_prefix(root.size());
        while (rel.starts_with('/')) rel.remove_prefix(1);
        files.push_back(RemoteFileItem{remote_path, std::string(rel), size, e.attrs.permissions});
        budget.hold(item_bytes(files.back()));
      }
    }
    if (auto over = budget.refusal()) co_return d.ev.failure(0, "read_dir " + folder.path + ": " + *over);
  }
  co_return files;
}

// A file's local end: its temporary file, or why its place is not ready (prepare_local_place), or
// why the temporary file could not be made.
struct LocalEnd {
  std::optional<PlaceProblem> problem;
  std::expected<DownloadFile, std::string> file = std::unexpected(std::string());
};

// The place and the temporary file in one job of the blocking pool.
asio::awaitable<LocalEnd> make_local_end(const FolderTransfer& d, const RemoteFileItem& f, bool parent_ready) {
  auto job = [&d, &f, parent_ready] {
    LocalEnd end;
    end.problem = prepare_local_place(d.target, f.relative, parent_ready);
    if (!end.problem) end.file = DownloadFile::create_now(d.pool, join_local(d.target, f.relative), f.permissions);
    return end;
  };
  auto failed = [&d, &f] {
    return LocalEnd{PlaceProblem{false, "mkdir " + local_parent(d.target, f.relative) + ": " + kBackgroundTaskFailed}};
  };
  co_return co_await run_blocking_or(d.pool, std::move(job), failed);
}

// A file made ready before its turn: the remote handle with its first reads on their way, and the
// local end when the file's folder was already there (otherwise the folder is made in the file's
// own turn, after the file before).
struct ReadyFile {
  sftp::SftpResult<std::shared_ptr<sftp::RemoteFile>> source = nullptr;
  std::optional<LocalEnd> local;
};

asio::awaitable<sftp::SftpResult<std::shared_ptr<sftp::RemoteFile>>> open_remote(const FolderTransfer& d,
                                                                                 const RemoteFileItem& f) {
  auto source = co_await d.client.open(f.remote_path, sftp::kOpenRead);
  if (source) {
    (*source)->set_size_hint(f.size);
    (*source)->read_ahead(static_cast<std::size_t>(std::min<std::uint64_t>(f.size, kTransferChunk)));
  }
  co_return source;
}

asio::awaitable<ReadyFile> make_ready(const FolderTransfer& d, const RemoteFileItem& f, bool parent_ready) {
  using namespace asio::experimental::awaitable_operators;
  ReadyFile ready;
  if (!parent_ready) {
    ready.source = co_await open_remote(d, f);
    co_return ready;
  }
  auto remote = open_remote(d, f);
  auto local = make_local_end(d, f, true);
  auto [source, end] = co_await (std::move(remote) && std::move(local));
  ready.source = std::move(source);
  ready.local = std::move(end);
  co_return ready;
}

// A ready file that is not copied after all: its temporary file goes (the remote handle closes
// when its last owner lets go).
asio::awaitable<void> drop_ready(ReadyFile ready) {
  if (ready.local && ready.local->file) co_await ready.local->file->discard();
}

// One file whose remote handle (and perhaps local end) is ready: copy, put it in place. The
// remote handle closes without waiting for the reply (nothing depends on it), so its CLOSE
// travels with the requests for the files after it.
asio::awaitable<DownloadStep> download_one(const FolderTransfer& d, const RemoteFileItem& f, ReadyFile ready,
                                           std::span<std::uint8_t> buffer, TransferMeter& meter) {
  const std::string local = join_local(d.target, f.relative);
  if (!ready.source) {
    std::string failure = "open " + f.remote_path + ": " + ready.source.error().text;
    co_await drop_ready(std::move(ready));
    co_return d.ev.failure(meter.bytes(), std::move(failure));
  }
  auto& target = ready.local->file;
  if (!target) co_return d.ev.failure(meter.bytes(), "create " + local + ": " + target.error());
  CopyControl control{buffer, d.reg.cancel_check(), meter.on_chunk()};
  auto received = co_await receive_file(**ready.source, *target, std::move(control));
  if (!received.done()) co_return folder_file_failure(d.ev, meter.bytes(), received, f.remote_path, local, "flush");
  co_return DownloadStep{};
}

// The files one by one through one buffer; a file whose place is refused is left out with a log
// line (as with an unsafe name), and the rest of the tree still arrives, while a folder that
// cannot be made ends the download. While a file is copied, the next one is opened, and when it
// lies in the same folder its temporary file is made: a small file then costs one round trip for
// its bytes.
asio::awaitable<std::expected<std::uint64_t, std::string>> download_files(const FolderTransfer& d,
                                                                          const std::vector<RemoteFileItem>& files) {
  using namespace asio::experimental::awaitable_operators;
  std::vector<std::uint8_t> buffer(kTransferChunk);
  TransferMeter meter(d.ev);
  if (files.empty()) co_return meter.bytes();
  // The scan lists each remote folder whole, so the files of one folder come one after another:
  // their local parent is made once, for the first of them.
  std::optional<std::string> made_parent;
  ReadyFile ready = co_await make_ready(d, files.front(), false);
  for (std::size_t at = 0; at < files.size(); ++at) {
    const RemoteFileItem& f = files[at];
    const RemoteFileItem* next = at + 1 < files.size() ? &files[at + 1] : nullptr;
    if (d.reg.cancelled()) {
      co_await drop_ready(std::move(ready));
      co_return d.ev.cancellation(meter.bytes());
    }
    const std::string_view parent = relative_parent(f.relative);
    if (!ready.local) ready.local = co_await make_local_end(d, f, made_parent && *made_parent == parent);
    if (ready.local->problem) {
      PlaceProblem problem = std::move(*ready.local->problem);
      co_await drop_ready(std::move(ready));
      if (!problem.skip) co_return d.ev.failure(meter.bytes(), std::move(problem.text));
      made_parent.reset();
      ssh::emit_session_log(d.app, d.req.session_id, "Skipped " + f.remote_path + ": " + problem.text, "warn");
      if (next) ready = co_await make_ready(d, *next, false);
      continue;
    }
    made_parent = std::string(parent);
    if (!next) {
      auto done = co_await download_one(d, f, std::move(ready), buffer, meter);
      if (!done) co_return std::unexpected(std::move(done.error()));
      break;
    }
    auto copy = download_one(d, f, std::move(ready), buffer, meter);
    auto ahead = make_ready(d, *next, relative_parent(next->relative) == parent);
    auto [done, following] = co_await (std::move(copy) && std::move(ahead));
    if (!done) {
      co_await drop_ready(std::move(following));
      co_return std::unexpected(std::move(done.error()));
    }
    ready = std::move(following);
  }
  co_return meter.bytes();
}

}  // namespace

asio::awaitable<CommandResult> download_dir_recursive(App& app, TransferRequest req) {
  auto& state = *app.state<ssh::SshState>();
  auto dest = check_download_destination(req);
  if (!dest) co_return fail(dest.error());
  auto client = co_await open_session_sftp(app, req.session_id);
  if (!client) co_return fail(client.error());

  auto ev = TransferEvents::start(app, req.session_id, download_folder_name(req.remote_path), "download", 0);
  auto reg = co_await register_transfer(state, ev.id);
  ev.emit(0, "progress");
  const FolderTransfer d{app, req, **client, app.runtime().blocking_pool(), *dest, ev, reg};

  RemoteScanBudget budget("download's");
  auto files = co_await scan_remote_tree(d, budget);
  if (!files) {
    // The lists are gone; what they held goes back to the system before the answer.
    if (budget.peak() > kGiveBackAfter) co_await give_back_memory(d.pool);
    co_return fail(files.error());
  }
  // The destination folder; a folder that cannot be made fails the download even when nothing
  // would be copied into it.
  if (auto made = co_await create_local_folders(d.pool, *dest); !made) {
    ev.emit(0, "error", "create " + *dest + ": " + made.error());
    co_return fail("create root: " + made.error());
  }
  auto received = co_await download_files(d, *files);
  if (budget.peak() > kGiveBackAfter) {
    files->clear();
    files->shrink_to_fit();
    co_await give_back_memory(d.pool);
  }
  if (!received) co_return fail(received.error());
  ev.emit(*received, "done");
  co_return ok_null();
}

}  // namespace tessaline::file_manager
