#include "mirror/mirror_worker.hpp"

#include <sys/stat.h>

#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "file_manager/local_file.hpp"
#include "file_manager/local_tree_walk.hpp"
#include "file_manager/path_guard.hpp"
#include "lib/utf8.hpp"
#include "mirror/mirror_rules.hpp"
#include "mirror/mirror_scan.hpp"
#include "mirror/mirror_sftp_session.hpp"
#include "mirror/mirror_stale_temps.hpp"
#include "mirror/mirror_transfers.hpp"
#include "platform/folder_watcher.hpp"

namespace tessaline::mirror {

namespace fs = std::filesystem;

namespace {

// Transfers of the initial sync in flight at once.
constexpr std::size_t kTransferWindow = 4;
// Local changes are told in batches once the folder has been quiet this long.
constexpr std::chrono::milliseconds kWatchDebounce{500};
// Change batches waiting for the worker; past this the forwarder waits and the watcher's output
// gathers in the unbounded queue behind it.
constexpr std::size_t kBatchQueue = 256;
constexpr const char* kBackslashSkipped = "a backslash in a local name is not carried over";
constexpr const char* kControlSkipped = "a control character in a remote name is not carried over";
constexpr const char* kCrashPrefix = "Mirror worker panicked / was cancelled: ";
constexpr const char* kStaleTempKept =
    "its file is missing on the server: kept where it is until the mirror uploads that file again";
const std::string kStaleTempSearchStopped = "the search for temporary files left by cut-off uploads stopped after " +
                                            std::to_string(kStaleTempSearchEntries) + " listed entries or " +
                                            std::to_string(kStaleTempSearchFiles) +
                                            " such files; the others are looked at on the next start";
constexpr std::uint32_t kCounterMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_add(std::uint32_t v, std::uint64_t n) {
  return n >= kCounterMax - v ? kCounterMax : static_cast<std::uint32_t>(v + n);
}

// Everything the worker waits for comes through one channel, so no wait on two sources can lose
// what one of them had already delivered.
struct StopSeen {};
struct TransferEnded {
  std::optional<TransferOutcome> outcome;  // none when the task crashed
  std::string crash;
};
struct ChangeBatch {
  std::vector<fs::path> paths;
};
struct WatchEnded {};
using WorkerEvent = std::variant<StopSeen, TransferEnded, ChangeBatch, WatchEnded>;
using WorkerEvents = std::shared_ptr<Channel<WorkerEvent>>;

std::string failure_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The watcher's output on its way to the forwarder: filled on the watcher's thread, emptied on
// the runtime. Unbounded, so the watcher's thread never waits for the worker.
class WatchQueue {
 public:
  using Item = std::variant<std::vector<fs::path>, std::string>;  // a batch or a watcher error
  explicit WatchQueue(asio::any_io_executor ex) : wake_(std::make_shared<Channel<bool>>(ex, 1)) {}

  void push(Item item, bool last = false) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      items_.push_back(std::move(item));
      closed_ = last;
    }
    wake_->try_send(asio::error_code{}, true);
  }
  // No more items; with `discard`, what waits is dropped too.
  void close(bool discard) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      if (discard) items_.clear();
    }
    wake_->try_send(asio::error_code{}, true);
  }
  // What waits, and whether the queue is closed.
  std::pair<std::deque<Item>, bool> take() {
    std::lock_guard lock(mutex_);
    return {std::exchange(items_, {}), closed_};
  }
  asio::awaitable<void> wait() { (void)co_await wake_->async_receive(use_tuple); }

 private:
  std::mutex mutex_;
  std::deque<Item> items_;
  bool closed_ = false;
  std::shared_ptr<Channel<bool>> wake_;
};

// Hands the watcher's batches to the worker, waiting while the worker's queue is full, and logs
// the watcher's errors. Its last event tells the worker it has returned.
asio::awaitable<void> mirror_watch_forwarder(std::shared_ptr<WatchQueue> queue, WorkerEvents events, App* app,
                                             std::string session_id, std::string mirror_id) {
  for (;;) {
    auto [items, closed] = queue->take();
    for (auto& item : items) {
      if (auto* error = std::get_if<std::string>(&item)) {
        emit_mirror_log(*app, session_id, mirror_id, "warn", "watch-error", std::nullopt, *error);
        continue;
      }
      auto& paths = std::get<std::vector<fs::path>>(item);
      if (paths.empty()) continue;
      // Named before the wait: g++ 12 destroys a temporary of the awaited expression twice.
      WorkerEvent batch{ChangeBatch{std::move(paths)}};
      auto [ec] = co_await events->async_send(asio::error_code{}, std::move(batch), use_tuple);
      if (ec) co_return;
    }
    if (closed) break;
    co_await queue->wait();
  }
  WorkerEvent ended{WatchEnded{}};
  (void)co_await events->async_send(asio::error_code{}, std::move(ended), use_tuple);
}

struct LocalKind {
  int error = 0;  // errno of a failed stat
  bool is_dir = false;
  bool is_regular = false;
  std::uint64_t size = 0;
};

// Links are not followed: a link made in the folder is not carried over, nor is what it points to.
LocalKind stat_local(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return LocalKind{errno};
  return LocalKind{0, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

struct TreeItem {
  fs::path path;
  std::string rel;
  bool is_dir = false;
  std::uint64_t size = 0;
};

// A path of a new folder the mirror carries over: under the root and not excluded.
std::optional<std::string> kept_relative(const fs::path& p, const fs::path& root,
                                         const std::vector<std::string>& excludes) {
  std::string rel = relative_mirror_path(p, root).value_or("");
  if (rel.empty() || is_mirror_excluded(rel, excludes)) return std::nullopt;
  return rel;
}

// The items of one walked folder and, depth-first in listing order, of the folders below it; false
// where the walk ends early: a folder that could not be listed for another reason than a refused
// permission, or a listing that broke off.
bool collect_new_items(const file_manager::LocalTree& tree, std::size_t at, const fs::path& root,
                       const std::vector<std::string>& excludes, std::vector<TreeItem>& out) {
  using State = file_manager::LocalTreeFolder::State;
  const file_manager::LocalTreeFolder& folder = tree.folders[at];
  if (folder.state == State::OpenFailed) return folder.open_error == EACCES;
  if (folder.state != State::Listed) return true;
  for (const auto& e : folder.entries) {
    const fs::path p(e.path);
    auto rel = kept_relative(p, root, excludes);
    if (!rel) continue;
    if (e.kind == file_manager::LocalEntryKind::Folder) {
      out.push_back({p, std::move(*rel), true, 0});
      if (!collect_new_items(tree, e.folder, root, excludes, out)) return false;
    } else if (e.kind == file_manager::LocalEntryKind::Regular) {
      out.push_back({p, std::move(*rel), false, e.size});
    }
  }
  return folder.read_error == 0;
}

// Every kept folder and regular file below `folder`, parents before their contents; excluded
// folders are left out with everything in them, links are not followed, and folders deeper than
// the walk's limit are not entered.
std::vector<TreeItem> list_new_folder(const fs::path& folder, const fs::path& root,
                                      const std::vector<std::string>& excludes) {
  file_manager::LocalTreeRules rules;
  rules.max_depth = kMirrorDepthLimit;
  rules.enter = [&root, &excludes](const file_manager::LocalTreeEntry& e) {
    return kept_relative(fs::path(e.path), root, excludes).has_value();
  };
  const file_manager::LocalTree tree = file_manager::walk_local_tree(folder.string(), rules);
  std::vector<TreeItem> out;
  collect_new_items(tree, 0, root, excludes, out);
  return out;
}

class Worker {
 public:
  explicit Worker(WorkerInputs in) : in_(std::move(in)), app_(*in_.app), root_(in_.spec.local) {}

  asio::awaitable<std::expected<void, std::string>> run() {
    auto ex = co_await asio::this_coro::executor;
    events_ = std::make_shared<Channel<WorkerEvent>>(ex, kBatchQueue + kTransferWindow + 2);
    watch_stop(ex);

    // The walks, the watch and every write below work on the guarded, resolved root.
    auto guarded = co_await guard_mirror_root(blocking(), in_.spec.local);
    if (!guarded) co_return std::unexpected(guarded.error());
    root_ = std::move(*guarded);

    auto opened = co_await open_mirror_sftp(in_.conn);
    if (!opened) co_return std::unexpected(opened.error());
    sftp_ = std::move(*opened);
    auto remote = co_await resolve_remote_root(*sftp_, in_.spec.remote);
    if (!remote) co_return std::unexpected(remote.error());
    remote_root_ = std::move(*remote);

    co_await mirror_set_state(app_, in_.status, "scanning", std::nullopt);
    log("info", "scan-start", in_.spec.local, std::nullopt);
    ScanContext ctx{sftp_, root_, remote_root_, in_.spec.excludes, in_.spec.conflict_resolution, &blocking()};
    ScanAccumulators acc;
    auto scanned = co_await run_mirror_scan(ctx, acc);
    if (!scanned) co_return std::unexpected(scanned.error());
    {
      auto r = co_await in_.status->lock();
      r->scanned = acc.scanned_count;
      r->transfer_total = saturating_add(0, acc.entries.size());
      r->transfer_done = 0;
    }
    co_await send_update();
    log("info", "scan-done", std::nullopt,
        "scanned " + std::to_string(acc.scanned_count) + " files, " + std::to_string(acc.entries.size()) +
            " to transfer (" + std::to_string(acc.total_bytes) + " bytes)");
    for (auto& name : acc.backslash_names) log("warn", "skip", std::move(name), kBackslashSkipped);
    for (auto& name : acc.control_names) log("warn", "skip", std::move(name), kControlSkipped);
    co_await set_aside_stale_temps(acc.entries);

    if (!acc.entries.empty()) {
      const bool stopped = co_await initial_sync(std::move(acc.entries));
      if (stopped) co_return std::expected<void, std::string>{};
    }
    co_return co_await watch();
  }

 private:
  asio::thread_pool& blocking() { return app_.runtime().blocking_pool(); }

  void log(std::string_view level, std::string_view event, std::optional<std::string> path,
           std::optional<std::string> message) {
    emit_mirror_log(app_, in_.session_id, in_.mirror_id, level, event, std::move(path), std::move(message));
  }

  // Temporary files that cut-off uploads of an earlier run left below the remote root. No
  // transfer of this run has started yet, so none of them is being written.
  asio::awaitable<void> set_aside_stale_temps(const std::vector<MirrorPlanEntry>& plan) {
    auto search = co_await find_stale_temps(*sftp_, remote_root_, in_.spec.excludes);
    if (search.stopped_early) log("warn", "stale-temp-fail", std::nullopt, kStaleTempSearchStopped);
    if (search.found.empty()) co_return;
    std::unordered_set<std::string> uploads;
    for (const auto& e : plan)
      if (!e.action.starts_with("download-")) uploads.insert(e.path);
    const std::string trash = stale_temp_trash_folder(remote_root_);
    for (auto& temp : search.found) {
      // An upload of the plan writes its target through the same temporary name: what is there
      // now goes aside first.
      if (!uploads.contains(temp.target_rel)) {
        auto [check, text] = co_await check_stale_temp_target(*sftp_, temp);
        if (check == StaleTempCheck::Unknown) {
          log("warn", "stale-temp-fail", temp.rel, text);
          continue;
        }
        if (check == StaleTempCheck::TargetMissing) {
          log("info", "stale-temp-kept", temp.rel, kStaleTempKept);
          std::string target = temp.target;
          kept_temps_.emplace(std::move(target), std::move(temp));
          continue;
        }
      }
      co_await move_stale_temp(trash, temp);
    }
  }

  asio::awaitable<void> move_stale_temp(const std::string& trash, const StaleTemp& temp) {
    auto moved = co_await trash_stale_temp(*sftp_, remote_root_, trash, temp);
    if (!moved) {
      log("warn", "stale-temp-fail", temp.rel, moved.error());
      co_return;
    }
    log("info", "stale-temp-trash", temp.rel, "moved to " + *moved);
  }

  asio::awaitable<void> send_update() {
    auto r = co_await in_.status->lock();
    emit_mirror_update(app_, *r);
  }

  // A task that turns the stop signal into the worker's stop event.
  void watch_stop(asio::any_io_executor ex) {
    auto task = [](MirrorStopReceiver stop, WorkerEvents events,
                   std::shared_ptr<std::atomic<bool>> flag) -> asio::awaitable<void> {
      (void)co_await stop.receive();
      flag->store(true);
      // A full queue holds events that wake the worker anyway, and the worker looks at the flag.
      events->try_send(asio::error_code{}, StopSeen{});
    };
    asio::co_spawn(ex, task(std::move(in_.stop), events_, stop_flag_), asio::detached);
  }

  bool stop_requested(const WorkerEvent& ev) const {
    return stop_flag_->load() || std::holds_alternative<StopSeen>(ev);
  }

  asio::awaitable<WorkerEvent> next_event() {
    // What already waits is taken without a trip through the runtime's queue.
    std::optional<WorkerEvent> ready;
    (void)events_->try_receive(
        [&](asio::error_code ec, WorkerEvent ev) { ready = ec ? WorkerEvent(StopSeen{}) : std::move(ev); });
    if (ready) co_return std::move(*ready);
    auto [ec, ev] = co_await events_->async_receive(use_tuple);
    if (ec) co_return StopSeen{};
    co_return std::move(ev);
  }

  void spawn_mirror_transfer(asio::any_io_executor ex, MirrorPlanEntry entry) {
    TransferInput input;
    input.download = entry.action.size() >= 9 && entry.action.starts_with("download-");
    input.sftp = sftp_;
    input.blocking = &blocking();
    input.local_root = root_;
    input.remote_root = remote_root_;
    input.entry = std::move(entry);
    input.cancel = cancel_;
    input.known_folders = known_folders_;
    asio::co_spawn(ex, mirror_transfer_task(std::move(input)),
                   [events = events_](std::exception_ptr e, TransferOutcome outcome) {
                     TransferEnded ended;
                     if (e) {
                       ended.crash = failure_text(e);
                     } else {
                       ended.outcome = std::move(outcome);
                     }
                     events->try_send(asio::error_code{}, WorkerEvent(std::move(ended)));
                   });
  }

  // Runs the plan; true when a stop ended it.
  asio::awaitable<bool> initial_sync(std::vector<MirrorPlanEntry> plan) {
    auto ex = co_await asio::this_coro::executor;
    co_await mirror_set_state(app_, in_.status, "initial-sync", std::nullopt);
    known_folders_ = std::make_shared<KnownRemoteFolders>();
    std::deque<MirrorPlanEntry> queued(std::make_move_iterator(plan.begin()), std::make_move_iterator(plan.end()));
    std::size_t running = 0;
    while (running < kTransferWindow && !queued.empty()) {
      spawn_mirror_transfer(ex, std::move(queued.front()));
      queued.pop_front();
      ++running;
    }
    while (running > 0) {
      WorkerEvent ev = co_await next_event();
      if (stop_requested(ev)) {
        // The running copies end at their next piece and clear their temporary files; what they
        // yield is neither counted nor logged.
        cancel_->store(true);
        if (std::holds_alternative<TransferEnded>(ev)) --running;
        while (running > 0) {
          WorkerEvent rest = co_await next_event();
          if (std::holds_alternative<TransferEnded>(rest)) --running;
        }
        co_return true;
      }
      auto* ended = std::get_if<TransferEnded>(&ev);
      if (!ended) continue;
      --running;
      // The next entry starts before the ended one is counted, so four stay in flight while the
      // worker waits for the record's lock.
      if (!queued.empty()) {
        spawn_mirror_transfer(ex, std::move(queued.front()));
        queued.pop_front();
        ++running;
      }
      co_await count_transfer(*ended);
    }
    co_return false;
  }

  asio::awaitable<void> count_transfer(const TransferEnded& ended) {
    const auto& o = ended.outcome;
    {
      auto r = co_await in_.status->lock();
      r->transfer_done = saturating_add(r->transfer_done, 1);
      if (o && !o->error) {
        if (o->download) {
          r->downloaded = saturating_add(r->downloaded, 1);
        } else {
          r->uploaded = saturating_add(r->uploaded, 1);
        }
        r->last_event_ms = mirror_now_ms();
      }
    }
    co_await send_update();
    if (!o) {
      log("error", "worker-crash", std::nullopt, kCrashPrefix + ended.crash);
    } else if (o->error) {
      log("error", o->download ? "download-fail" : "upload-fail", o->path, *o->error);
    } else {
      log("info", o->download ? "download" : "upload", o->path, o->action + " (" + std::to_string(o->size) + " bytes)");
    }
  }

  asio::awaitable<std::expected<void, std::string>> watch() {
    auto ex = co_await asio::this_coro::executor;
    auto queue = std::make_shared<WatchQueue>(ex);
    const fs::path root = root_;
    auto on_batch = [queue, root](std::vector<platform::FolderChange> changes) {
      std::vector<fs::path> paths;
      bool root_gone = false;
      for (auto& c : changes) {
        root_gone = root_gone || (c.name.empty() && c.path == root);
        paths.push_back(std::move(c.path));
      }
      // Nothing more comes once the folder itself is gone: the watch ends after this batch.
      queue->push(std::move(paths), root_gone);
    };
    auto on_error = [queue](std::string text) { queue->push(std::move(text)); };
    auto watcher = platform::FolderWatcher::create(kWatchDebounce, on_batch, on_error);
    if (!watcher) co_return std::unexpected("debouncer init: " + watcher.error());
    std::shared_ptr<platform::FolderWatcher> shared_watcher(std::move(*watcher));
    auto watch_job = [shared_watcher, root] { return shared_watcher->watch_tree(root); };
    auto watching = co_await run_blocking(blocking(), std::move(watch_job));
    if (!watching) {
      auto drop = [w = std::move(shared_watcher)]() mutable { w.reset(); };
      co_await run_blocking(blocking(), std::move(drop));
      co_return std::unexpected("watch " + quoted_path(root) + ": " + watching.error());
    }
    asio::co_spawn(ex, mirror_watch_forwarder(queue, events_, &app_, in_.session_id, in_.mirror_id), asio::detached);
    // Only now is every change followed: a change made once the state reads "watching" is carried.
    co_await mirror_set_state(app_, in_.status, "watching", std::nullopt);

    bool forwarder_returned = false;
    for (;;) {
      WorkerEvent ev = co_await next_event();
      if (std::holds_alternative<WatchEnded>(ev)) {
        forwarder_returned = true;
        break;
      }
      if (stop_requested(ev)) break;
      if (auto* batch = std::get_if<ChangeBatch>(&ev)) co_await deal_with_batch(std::move(batch->paths));
      if (root_gone_) break;
    }
    co_await stop_mirror_watch(std::move(shared_watcher), queue, forwarder_returned);
    if (root_gone_) co_return std::unexpected("local folder gone: " + quoted_path(root_));
    co_return std::expected<void, std::string>{};
  }

  // Ends the watcher (its thread joins on the blocking pool), then waits for the forwarder.
  asio::awaitable<void> stop_mirror_watch(std::shared_ptr<platform::FolderWatcher> watcher,
                                          std::shared_ptr<WatchQueue> queue, bool forwarder_returned) {
    auto drop = [w = std::move(watcher)]() mutable { w.reset(); };
    co_await run_blocking(blocking(), std::move(drop));
    queue->close(true);
    while (!forwarder_returned) {
      auto [ec, ev] = co_await events_->async_receive(use_tuple);
      if (ec || std::holds_alternative<WatchEnded>(ev)) forwarder_returned = true;
    }
  }

  asio::awaitable<void> deal_with_batch(std::vector<fs::path> paths) {
    {
      auto r = co_await in_.status->lock();
      r->queue_depth = saturating_add(r->queue_depth, paths.size());
    }
    co_await send_update();
    // Paths that the walk of a new folder in this batch already carried over: the walk read them
    // after every change of the batch had happened.
    std::unordered_set<std::string> carried;
    for (const auto& p : paths) {
      if (!root_gone_) co_await deal_with_path(p, carried);
      {
        auto r = co_await in_.status->lock();
        if (r->queue_depth > 0) r->queue_depth -= 1;
      }
      co_await send_update();
    }
  }

  asio::awaitable<void> count(std::uint32_t MirrorInfo::*counter) {
    auto r = co_await in_.status->lock();
    (*r).*counter = saturating_add((*r).*counter, 1);
    r->last_event_ms = mirror_now_ms();
  }

  asio::awaitable<void> upload_changed(const fs::path& p, const std::string& remote, const std::string& rel,
                                       std::uint64_t size) {
    // A temporary file kept at the start because its target was missing: the upload would write
    // over it, and the target it stood in for is coming back.
    if (auto kept = kept_temps_.find(remote); kept != kept_temps_.end()) {
      const StaleTemp temp = std::move(kept->second);
      kept_temps_.erase(kept);
      const std::string trash = stale_temp_trash_folder(remote_root_);
      co_await move_stale_temp(trash, temp);
    }
    auto up = co_await mirror_upload_file(*sftp_, blocking(), p, remote);
    if (!up) {
      log("error", "upload-fail", rel, up.error());
      co_return;
    }
    co_await count(&MirrorInfo::uploaded);
    log("info", "upload", rel, std::to_string(size) + " bytes");
  }

  asio::awaitable<void> deal_with_path(const fs::path& p, std::unordered_set<std::string>& carried) {
    std::string rel = relative_mirror_path(p, root_).value_or("");
    if (rel.empty() || is_mirror_excluded(rel, in_.spec.excludes)) co_return;
    if (carried.contains(p.native())) co_return;
    auto remote = mirror_remote_path(p, root_, remote_root_);
    if (!remote) {
      log_unmapped(p);
      co_return;
    }
    auto stat_job = [p] { return stat_local(p); };
    LocalKind kind = co_await run_blocking(blocking(), std::move(stat_job));
    if (kind.error == ENOENT || kind.error == ENOTDIR) {
      // Without the root every path below it reads as deleted: the mirror stops instead of
      // emptying the remote copy.
      auto root_job = [root = root_] { return stat_local(root); };
      const LocalKind root_kind = co_await run_blocking(blocking(), std::move(root_job));
      if (!root_kind.is_dir) {
        root_gone_ = true;
        co_return;
      }
      co_await remote_delete(*remote, rel);
    } else if (kind.error != 0) {
      log("warn", "stat-fail", rel, os_error_text(kind.error));
    } else if (kind.is_dir) {
      auto made = co_await mirror_ensure_remote_dir(*sftp_, *remote);
      if (!made) {
        log("warn", "mkdir-fail", rel, made.error());
        co_return;
      }
      co_await carry_new_folder(p, carried);
    } else if (kind.is_regular) {
      co_await upload_changed(p, *remote, rel, kind.size);
    }
  }

  // A folder made or moved into the mirror may already hold files and folders whose own changes
  // came before the watch on it: everything in it goes over now.
  asio::awaitable<void> carry_new_folder(const fs::path& folder, std::unordered_set<std::string>& carried) {
    auto list_job = [folder, root = root_, excludes = in_.spec.excludes] {
      return list_new_folder(folder, root, excludes);
    };
    auto items = co_await run_blocking(blocking(), std::move(list_job));
    for (auto& item : items) {
      carried.insert(item.path.native());
      auto remote = mirror_remote_path(item.path, root_, remote_root_);
      if (!remote) {
        log_unmapped(item.path);
        continue;
      }
      if (item.is_dir) {
        auto made = co_await mirror_ensure_remote_dir(*sftp_, *remote);
        if (!made) log("warn", "mkdir-fail", item.rel, made.error());
      } else {
        co_await upload_changed(item.path, *remote, item.rel, item.size);
      }
    }
  }

  asio::awaitable<void> remote_delete(const std::string& remote, const std::string& rel) {
    std::optional<std::string> failed;
    if (in_.spec.soft_delete) {
      const std::string trash = without_trailing_slashes(remote_root_) + "/" + std::string(kMirrorTrashFolder) + "/" +
                                std::to_string(mirror_now_ms());
      auto made = co_await mirror_ensure_remote_dir(*sftp_, trash);
      if (!made) {
        failed = made.error();
      } else {
        auto cut = remote.find_last_of('/');
        std::string name = cut == std::string::npos ? remote : remote.substr(cut + 1);
        if (name.empty()) name = "item";
        auto moved = co_await sftp_->rename(remote, trash + "/" + name);
        if (!moved) failed = "sftp soft-delete " + remote + ": " + moved.error().text;
      }
    } else {
      auto gone = co_await mirror_hard_delete(*sftp_, remote);
      if (!gone) failed = gone.error();
    }
    if (failed) {
      log("warn", "delete-fail", rel, *failed);
      co_return;
    }
    co_await count(&MirrorInfo::deleted);
    log("info", in_.spec.soft_delete ? "soft-delete" : "delete", rel, std::nullopt);
  }

  // A local name that has no remote counterpart is told once per change, never turned into a path.
  void log_unmapped(const fs::path& p) {
    if (!holds_backslash_name(p, root_)) return;
    log("warn", "skip", lossy_utf8_per_byte(p.lexically_relative(root_).native()), kBackslashSkipped);
  }

  WorkerInputs in_;
  App& app_;
  fs::path root_;
  std::string remote_root_;  // `remote` made absolute once, for every path the worker builds
  bool root_gone_ = false;
  std::shared_ptr<sftp::SftpClient> sftp_;
  WorkerEvents events_;
  std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  TransferCancel cancel_ = std::make_shared<std::atomic<bool>>(false);
  // The initial sync's memory of remote folders; the watch phase does not use it.
  std::shared_ptr<KnownRemoteFolders> known_folders_;
  // Temporary files of earlier runs whose targets were missing at the start, by target path.
  std::unordered_map<std::string, StaleTemp> kept_temps_;
};

}  // namespace

asio::awaitable<std::expected<fs::path, std::string>> guard_mirror_root(asio::thread_pool& blocking,
                                                                        std::string local) {
  auto guard_job = [local = std::move(local)] { return file_manager::guard_path(local, false); };
  co_return co_await run_blocking(blocking, std::move(guard_job));
}

asio::awaitable<std::expected<std::string, std::string>> resolve_remote_root(sftp::SftpClient& sftp,
                                                                             const std::string& remote) {
  if (remote.starts_with('/')) co_return remote;
  // The server reads a relative path against its user's home folder; our paths are built as
  // absolute ones, so the home folder goes in front once.
  auto home = co_await sftp.realpath(".");
  if (!home) co_return std::unexpected("sftp realpath .: " + home.error().text);
  std::string rest = remote;
  while (rest.starts_with("./")) rest.erase(0, 2);
  if (rest.empty() || rest == ".") co_return *home;
  co_return without_trailing_slashes(*home) + "/" + rest;
}

asio::awaitable<std::expected<void, std::string>> mirror_worker(WorkerInputs in) {
  Worker worker(std::move(in));
  co_return co_await worker.run();
}

}  // namespace tessaline::mirror
