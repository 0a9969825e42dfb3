// sftp_prepare_drag, sftp_open_remote_file and the live-edit task behind the latter.
#include "file_manager/remote_copies.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "file_manager/executable_files.hpp"
#include "file_manager/path_guard.hpp"
#include "file_manager/scratch_folders.hpp"
#include "lib/channels.hpp"
#include "lib/hex.hpp"
#include "lib/hook_slot.hpp"
#include "lib/own_strand.hpp"
#include "lib/sha256.hpp"
#include "lib/unique_fd.hpp"
#include "lib/utf8.hpp"
#include "platform/folder_watcher.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::file_manager {

namespace fs = std::filesystem;

namespace {

// One value for the whole process, unlike RemoteCopyAccess, which sits in each App. A live edit
// reads it once at its start, so installing another timing leaves running watches as they are.
HookSlot<LiveEditTiming> g_timing;

// Changes waiting for an upload. When this many wait, a further one is dropped: the last waiting
// upload has not started yet, so it reads the copy after that change anyway.
constexpr std::size_t kPendingChanges = 8;
// Hex digits of the remote path's SHA-256 that name its live-edit sub-folder.
constexpr std::size_t kPathDigestDigits = 32;

// Both commands add this when no folder or copy path comes back. The file name has passed
// check_file_name by then, which leaves the session id as the only cause.
const char* kSessionNotPlain = "session id is not a plain name";
// Copies of remote files are the user's alone.
constexpr mode_t kCopyMode = 0600;

std::string path_digest(std::string_view remote_path) {
  auto digest = sha256(remote_path);
  if (!digest) return {};
  // Two hex digits per byte: the first 16 bytes of the digest give the 32 digits of the folder
  // name.
  return hex_encode(std::span<const std::uint8_t>(*digest).first(kPathDigestDigits / 2));
}

// Creates or replaces `file` with `content`: readable by this user only, never through a link,
// and never a pipe or device that would block the write.
std::expected<void, std::string> write_whole(const fs::path& file, const std::string& content) {
  auto error = [](int err) { return std::unexpected(os_error_text(err)); };
  // A link as the last component fails the open, and a pipe without a reader fails at once instead
  // of waiting for one. O_TRUNC is left out on purpose: nothing may be emptied before fstat has
  // shown a regular file.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kCopyMode));
  if (!fd) return error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return error(EINVAL);
  int err = 0;
  // The mode given to open counts only for a file it creates. A copy left from an earlier open
  // keeps its old bits, so they are tightened here before any content goes in.
  if (::fchmod(fd.get(), kCopyMode) != 0 || ::ftruncate(fd.get(), 0) != 0) err = errno;
  std::size_t done = 0;
  while (err == 0 && done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno. Without EIO in its place the loop would go round
    // forever.
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at the close, so its result counts too, but never
  // over an earlier error.
  if (const int closed = fd.close(); closed != 0 && err == 0) err = closed;
  if (err != 0) return error(err);
  return {};
}

std::shared_ptr<ssh::SshState> ssh_state(App& app) { return app.state<ssh::SshState>(); }

// All live edits of one session report on the same event name, with "success" or "error" as the
// status.
void emit_status(App& app, const std::string& session_id, std::string message, const char* status) {
  app.emit_json_noexcept("sftp-sync-status-" + session_id, Json{{"message", std::move(message)}, {"status", status}});
}

// Best effort: errors end in `ec` and are dropped. The order matters, because fs::remove takes a
// folder only when it is empty.
void delete_copy(const fs::path& copy) {
  std::error_code ec;
  fs::remove(copy, ec);
  // The remote path's sub-folder goes with its copy, unless an editor left something there.
  fs::remove(copy.parent_path(), ec);
}

using Sessions = ssh::SharedMap<std::shared_ptr<ssh::SshConnection>>;

// Answers once per batch, however many of its changes match: five reports about the copy in one
// batch ask for one upload.
bool touches_copy(const std::vector<platform::FolderChange>& batch, const std::string& name) {
  for (const auto& change : batch) {
    // An empty name is the folder itself (removed, moved) or lost reports: look at the copy again.
    if (change.name.empty() || change.name == name) return true;
  }
  return false;
}

using Changes = std::shared_ptr<Channel<bool>>;

// The task behind one live edit. It owns the watcher, so the watch lasts as long as the loop, and
// it takes its other arguments by value because it outlives the function that spawned it; only
// `app` is a reference and must live longer. Each upload is awaited before the next change is
// taken, so uploads of one copy by this task never overlap.
asio::awaitable<void> sftp_live_edit_sync(App& app, LiveEdit edit, Sessions sessions, RemoteCopyAccess access,
                                          LiveEditTiming timing, std::unique_ptr<platform::FolderWatcher> watcher,
                                          Changes changes) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  // An absolute time, so saves do not extend the watch: with the default 7200 seconds it ends
  // after two hours. The loop looks at it only between uploads, so an upload under way then still
  // finishes.
  asio::steady_timer deadline(ex, std::chrono::steady_clock::now() + timing.lifetime);

  for (;;) {
    auto woke = co_await run_on_own_strand(changes->async_receive(use_tuple) || deadline.async_wait(use_tuple));
    if (woke.index() == 1) break;               // the watch's time is up
    if (std::get<0>(std::get<0>(woke))) break;  // the change channel closed
    std::error_code ec;
    // Removing the copy is itself a change that wakes the loop, and this check then ends the task.
    // A failed check counts as a missing copy.
    if (!fs::exists(edit.local_copy, ec)) break;
    if (!co_await ssh::map_contains(sessions, edit.session_id)) {
      emit_status(app, edit.session_id, "Auto-sync stopped \xE2\x80\x94 session for " + edit.file_name + " is gone",
                  "error");
      break;
    }
    // The session can go between the check above and this lookup. The handle is then empty, the
    // preset error is reported, and the next change finds the session gone and stops.
    auto handle = co_await ssh::map_get(sessions, edit.session_id);
    std::expected<void, std::string> uploaded = std::unexpected(std::string("SSH session disconnected"));
    if (handle) uploaded = co_await access.upload(app, *handle, edit.remote_path, edit.local_copy);
    if (uploaded) {
      emit_status(app, edit.session_id, "Auto-synced " + edit.file_name, "success");
    } else {
      // A failed upload does not end the watch; the next save tries again.
      emit_status(app, edit.session_id, "Auto-sync failed: " + uploaded.error(), "error");
    }
  }
  // The watcher goes first, so deleting the copy is not taken for another change.
  watcher.reset();
  delete_copy(edit.local_copy);
  changes->close();
}

// Everything of both commands that needs the SFTP side, or the error that it is not there.
std::expected<RemoteCopyAccess, std::string> remote_copy_access(const App& app) {
  RemoteCopyAccess access = app.hooks().get<RemoteCopyAccess>();
  // Calling an empty std::function throws, so all three are checked here and the callers use them
  // without a check.
  if (!access.open_client || !access.read_whole || !access.upload) return std::unexpected(kNoRemoteCopyAccess);
  return access;
}

asio::awaitable<CommandResult> sftp_prepare_drag(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto remote_path = args.get<std::string>("remotePath");
  if (!remote_path) co_return fail(remote_path.error());
  auto access = remote_copy_access(app);
  if (!access) co_return fail(access.error());
  auto client = co_await access->open_client(app, *session_id);
  if (!client) co_return fail(client.error());
  auto content = co_await access->read_whole(*client, *remote_path);
  if (!content) co_return fail(content.error());
  auto name = check_file_name(*remote_path);
  if (!name) co_return fail(name.error());
  auto dir = drag_staging_dir(*session_id);
  if (!dir) co_return fail(std::string("Failed to create drag staging dir: ") + kSessionNotPlain);
  const fs::path staged = *dir / *name;
  // Captures by reference, which holds because the coroutine, and with it `dir`, `staged` and
  // `content`, waits until the blocking pool is done.
  auto write_copy = [&]() -> CommandResult {
    if (auto made = create_scratch_folders(*dir); !made)
      return fail("Failed to create drag staging dir: " + made.error());
    if (auto w = write_whole(staged, *content); !w) return fail("Failed to write temporary file: " + w.error());
    return ok_json(lossy_utf8_per_byte(staged.native()));
  };
  CommandResult answer = co_await run_blocking(app.runtime().blocking_pool(), std::move(write_copy));
  co_return answer;
}

asio::awaitable<CommandResult> sftp_open_remote_file(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto remote_path = args.get<std::string>("remotePath");
  if (!remote_path) co_return fail(remote_path.error());
  auto access = remote_copy_access(app);
  if (!access) co_return fail(access.error());
  auto client = co_await access->open_client(app, *session_id);
  if (!client) co_return fail(client.error());
  // Name and extension are checked before the download, so a refused file costs no transfer.
  auto name = check_file_name(*remote_path);
  if (!name) co_return fail(name.error());
  // A file from a server is never started as a program by opening it.
  if (has_executable_extension(*name)) co_return fail("Refusing to open executable file: " + *name);
  auto content = co_await access->read_whole(*client, *remote_path);
  if (!content) co_return fail("Failed to read remote file: " + content.error());
  auto copy = live_edit_copy_path(*session_id, *remote_path, *name);
  if (!copy) co_return fail(std::string("Failed to create temp dir: ") + kSessionNotPlain);
  auto write_and_open = [&]() -> CommandResult {
    if (auto made = create_scratch_folders(copy->parent_path()); !made)
      return fail("Failed to create temp dir: " + made.error());
    if (auto w = write_whole(*copy, *content); !w) return fail("Failed to write temporary file: " + w.error());
    // Looks at the written copy itself, so it has to stand after the write and before open_path.
    if (auto refusal = executable_open_refusal(*copy)) return fail(std::move(*refusal));
    if (auto opened = app.platform().open_path(*copy); !opened) return fail("Failed to open file: " + opened.error());
    return ok_null();
  };
  CommandResult answer = co_await run_blocking(app.runtime().blocking_pool(), std::move(write_and_open));
  if (!answer) co_return answer;
  // The last three members are all strings, so a swapped order would still compile: session id,
  // file name, remote path.
  start_live_edit_sync(app, LiveEdit{*copy, *session_id, *name, *remote_path});
  co_return answer;
}

}  // namespace

void set_remote_copy_access(App& app, RemoteCopyAccess access) { app.hooks().install(std::move(access)); }

void set_live_edit_timing(LiveEditTiming timing) { g_timing.install(timing); }

// Takes charge of the copy: every early return deletes it, otherwise the spawned task does. The
// command has opened the file by now, so a failed start does not change its answer.
void start_live_edit_sync(App& app, LiveEdit edit) {
  auto state = ssh_state(app);
  auto access = remote_copy_access(app);
  if (!state || !access) {
    delete_copy(edit.local_copy);
    return;
  }
  const LiveEditTiming timing = g_timing.get();
  // The watch is in place before the command answers, so no save after the answer goes unseen.
  auto changes = std::make_shared<Channel<bool>>(app.runtime().executor(), kPendingChanges);
  // Runs later on the watcher's behalf, so it holds its own share of the channel and its own copy
  // of the name, taken before `edit` is moved into the task. try_send never waits; on a full
  // channel the change is dropped.
  auto on_batch = [changes, name = edit.local_copy.filename().string()](std::vector<platform::FolderChange> batch) {
    if (touches_copy(batch, name)) changes->try_send(asio::error_code{}, true);
  };
  auto watcher = platform::FolderWatcher::create(timing.debounce, std::move(on_batch));
  if (!watcher) {
    std::fprintf(stderr, "[sftp-live-edit] debouncer init failed: %s \xE2\x80\x94 falling back to no autosync\n",
                 watcher.error().c_str());
    delete_copy(edit.local_copy);
    return;
  }
  if (auto watching = (*watcher)->watch(edit.local_copy.parent_path()); !watching) {
    std::fprintf(stderr, "[sftp-live-edit] watch failed: %s \xE2\x80\x94 falling back to no autosync\n",
                 watching.error().c_str());
    watcher->reset();
    delete_copy(edit.local_copy);
    return;
  }
  app.runtime().spawn(sftp_live_edit_sync(app, std::move(edit), state->sessions, std::move(*access), timing,
                                          std::move(*watcher), std::move(changes)));
}

void register_remote_copy_commands(CommandTable& t) {
  t.add_spawned("sftp_prepare_drag", sftp_prepare_drag);
  t.add_spawned("sftp_open_remote_file", sftp_open_remote_file);
}

// Only builds the path and creates nothing. Session "s1" with "/etc/hosts" and "hosts" gives
// "sftp_s1", the 32 digits for "/etc/hosts", then "hosts", all below the scratch folder. A plain
// name has no separator, so it cannot lead out of its sub-folder.
std::optional<fs::path> live_edit_copy_path(std::string_view session_id, std::string_view remote_path,
                                            std::string_view name) {
  auto dir = remote_open_temp_dir(session_id);
  if (!dir || !is_plain_name(name)) return std::nullopt;
  return *dir / path_digest(remote_path) / std::string(name);
}

}  // namespace tessaline::file_manager
