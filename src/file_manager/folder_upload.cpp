// Folder upload: a full walk of the local tree first, then the remote folders (parents before
// children), then the files one by one through one 256 KiB buffer and the stream copy (the next
// local file opened and its first bytes read while one is sent). Only
// folders and regular files are taken: links are neither followed nor recreated, and pipes,
// devices and sockets (which would block a read beyond any cancel) are reported as skipped.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "file_manager/folder_paths.hpp"
#include "file_manager/local_file.hpp"
#include "file_manager/local_path_check.hpp"
#include "file_manager/local_tree_walk.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/transfer_commands.hpp"
#include "file_manager/transfer_progress.hpp"
#include "file_manager/transfer_steps.hpp"
#include "ssh_manager/session_log.hpp"

namespace tessaline::file_manager {

namespace {

struct LocalFileItem {
  std::string local_path;
  std::string relative;
  std::uint64_t size = 0;
};

// What the walk found to send: folders by their relative paths and the regular files, both in
// the order the walk met them.
struct UploadPlan {
  std::vector<std::string> folders;
  std::vector<LocalFileItem> files;
};

using UploadStep = std::expected<void, std::string>;

std::size_t depth_of(const std::string& relative) {
  return static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
}

// The walk on the blocking pool; it ends at a cancel or at the first folder it cannot list. It
// walks the user's own tree and follows no link, so it has no count of its own: a folder whose
// path grows past the system's longest path (a looping bind mount) cannot be opened and ends the
// upload with that folder's "File name too long".
asio::awaitable<std::expected<LocalTree, std::string>> walk_upload_tree(const FolderTransfer& u) {
  LocalTreeRules rules;
  rules.stop = u.reg.cancel_check();
  rules.end_at_open_failure = true;
  auto job = [root = u.req.local_path, rules]() -> std::expected<LocalTree, std::string> {
    return walk_local_tree(root, rules);
  };
  auto failed = [&u] { return u.ev.failure(0, "read_dir " + u.req.local_path + ": " + kBackgroundTaskFailed); };
  co_return co_await run_blocking_or(u.pool, std::move(job), failed);
}

// The walk's folders and files in the order it took them up, the total counted as they come; a
// folder that could not be listed or a cancel ends the upload with the total found so far.
std::expected<UploadPlan, std::string> plan_upload(const FolderTransfer& u, const LocalTree& tree) {
  UploadPlan plan;
  for (std::size_t at : tree.taken_up) {
    const LocalTreeFolder& folder = tree.folders[at];
    if (folder.state == LocalTreeFolder::State::OpenFailed)
      return u.ev.failure(0, "read_dir " + folder.path + ": " + os_error_text(folder.open_error));
    for (const auto& e : folder.entries) {
      // Only the local separator becomes "/": a backslash stays part of the name.
      switch (e.kind) {
        case LocalEntryKind::Folder:
          plan.folders.push_back(e.relative);
          break;
        case LocalEntryKind::Regular:
          u.ev.total = add_saturating(u.ev.total, e.size);
          plan.files.push_back(LocalFileItem{e.path, e.relative, e.size});
          break;
        case LocalEntryKind::Link:
          break;
        case LocalEntryKind::Other:
          ssh::emit_session_log(u.app, u.req.session_id, "Skipped " + e.path + ": not a regular file", "warn");
          break;
      }
    }
  }
  if (tree.stopped) return u.ev.cancellation(0);
  return plan;
}

// The root, then every folder below it, parents before children. A root that exists already
// (with overwrite) is fine; one that can be neither made nor found as a folder fails the upload
// instead of reporting it done.
asio::awaitable<UploadStep> make_remote_folders(const FolderTransfer& u, std::vector<std::string> folders) {
  auto root_made = co_await u.client.mkdir(u.target);
  if (!root_made) {
    auto there = co_await u.client.stat(u.target);
    if (!there || !there->is_dir()) co_return u.ev.failure(0, "mkdir " + u.target + ": " + root_made.error().text);
  }
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return depth_of(a) < depth_of(b); });
  for (const auto& rel : folders) {
    if (u.reg.cancelled()) co_return u.ev.cancellation(0);
    // Made first and looked at only when that fails: a new tree costs one request per folder.
    std::string remote = u.target + "/" + rel;
    auto made = co_await u.client.mkdir(remote);
    if (made) continue;
    if (!co_await u.client.stat(remote)) co_return u.ev.failure(0, "mkdir " + remote + ": " + made.error().text);
  }
  co_return UploadStep{};
}

// A local file opened before its turn, with its first bytes read in the same job (and, for a
// small file, the end found): the copy takes them before it reads on.
struct ReadySource {
  std::expected<LocalFile, std::string> file = std::unexpected(std::string());
  std::vector<std::uint8_t> first;
  std::size_t taken = 0;
  bool whole = false;                     // `first` is all of the file
  std::optional<std::string> read_error;  // the read after `first` failed

  asio::awaitable<std::expected<std::size_t, std::string>> read(std::span<std::uint8_t> buf) {
    if (taken < first.size()) {
      const std::size_t n = std::min(buf.size(), first.size() - taken);
      std::memcpy(buf.data(), first.data() + taken, n);
      taken += n;
      co_return n;
    }
    if (read_error) co_return std::unexpected(*read_error);
    if (whole) co_return std::size_t{0};
    co_return co_await file->read(buf);
  }
};

asio::awaitable<ReadySource> ready_source(const FolderTransfer& u, const LocalFileItem& f) {
  auto job = [&u, &f] {
    ReadySource ready;
    ready.file = LocalFile::open_regular_now(u.pool, f.local_path);
    if (!ready.file) return ready;
    ready.first.resize(kTransferChunk);
    std::size_t filled = 0;
    while (filled < ready.first.size()) {
      auto n = ready.file->read_now(std::span(ready.first).subspan(filled));
      if (!n) {
        ready.read_error = n.error();
        break;
      }
      if (*n == 0) {
        ready.whole = true;
        break;
      }
      filled += *n;
    }
    ready.first.resize(filled);
    return ready;
  };
  auto failed = [] {
    ReadySource none;
    none.file = std::unexpected(std::string(kBackgroundTaskFailed));
    return none;
  };
  co_return co_await run_blocking_or(u.pool, std::move(job), failed);
}

// One file: open the remote end, copy, close it.
asio::awaitable<UploadStep> upload_one(const FolderTransfer& u, const LocalFileItem& f, ReadySource source,
                                       std::span<std::uint8_t> buffer, TransferMeter& meter) {
  const std::string remote = u.target + "/" + f.relative;
  if (!source.file) co_return u.ev.failure(meter.bytes(), "open " + f.local_path + ": " + source.file.error());
  CopyControl control{buffer, u.reg.cancel_check(), meter.on_chunk()};
  auto sent = co_await send_file(u.client, remote, source, std::move(control));
  if (!sent.done()) co_return folder_file_failure(u.ev, meter.bytes(), sent, f.local_path, remote, "shutdown");
  co_return UploadStep{};
}

// The files one by one through one buffer; the bytes sent. While a file is sent, the next one is
// opened and its first bytes read: only the local side works ahead, since opening a remote file
// for writing already empties it.
asio::awaitable<std::expected<std::uint64_t, std::string>> upload_files(const FolderTransfer& u,
                                                                        const std::vector<LocalFileItem>& files) {
  using namespace asio::experimental::awaitable_operators;
  std::vector<std::uint8_t> buffer(kTransferChunk);
  TransferMeter meter(u.ev);
  if (files.empty()) co_return meter.bytes();
  ReadySource ready = co_await ready_source(u, files.front());
  for (std::size_t at = 0; at < files.size(); ++at) {
    if (u.reg.cancelled()) co_return u.ev.cancellation(meter.bytes());
    const LocalFileItem& f = files[at];
    if (at + 1 == files.size()) {
      auto sent = co_await upload_one(u, f, std::move(ready), buffer, meter);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      break;
    }
    auto send = upload_one(u, f, std::move(ready), buffer, meter);
    auto ahead = ready_source(u, files[at + 1]);
    auto [sent, following] = co_await (std::move(send) && std::move(ahead));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    ready = std::move(following);
  }
  co_return meter.bytes();
}

}  // namespace

asio::awaitable<CommandResult> upload_dir_recursive(App& app, TransferRequest req) {
  auto& state = *app.state<ssh::SshState>();
  if (auto guard = check_local_path(req.local_path, false); !guard) co_return fail(guard.error());
  const std::string name = upload_root_name(req.local_path);
  auto client = co_await open_session_sftp(app, req.session_id);
  if (!client) co_return fail(client.error());
  const std::string remote_root = upload_remote_root(req.remote_path, name);
  if (!req.overwrite) {
    auto existing = co_await (*client)->stat(remote_root);
    if (existing) co_return fail("EXISTS:" + remote_root);
  }

  auto ev = TransferEvents::start(app, req.session_id, name, "upload", 0);
  auto reg = co_await register_transfer(state, ev.id);
  ev.emit(0, "progress");
  const FolderTransfer u{app, req, **client, app.runtime().blocking_pool(), remote_root, ev, reg};

  auto tree = co_await walk_upload_tree(u);
  if (!tree) co_return fail(tree.error());
  auto plan = plan_upload(u, *tree);
  if (!plan) co_return fail(plan.error());
  if (auto made = co_await make_remote_folders(u, std::move(plan->folders)); !made) co_return fail(made.error());
  auto sent = co_await upload_files(u, plan->files);
  if (!sent) co_return fail(sent.error());
  ev.emit(*sent, "done");
  co_return ok_null();
}

}  // namespace tessaline::file_manager
