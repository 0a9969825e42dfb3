#include "mirror/mirror_transfers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <vector>

#include "file_manager/local_file.hpp"
#include "file_manager/path_guard.hpp"
#include "file_manager/path_segments.hpp"
#include "file_manager/stream_copy.hpp"
#include "mirror/mirror_rules.hpp"

namespace tessaline::mirror {

namespace fs = std::filesystem;

namespace {

// One buffer of this size per copy, used for every piece of it.
constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr std::uint32_t kUploadOpenFlags = sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate;
constexpr std::string_view kPosixRename = "posix-rename@openssh.com";
constexpr const char* kCancelled = "cancelled";

using Done = std::expected<void, std::string>;

// The folder part of a remote path, reading "/" and "\" as separators, with "/" between its parts.
std::string remote_parent(std::string_view path) {
  auto cut = path.find_last_of("/\\");
  std::string parent = cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
  if (cut == 0) parent = "/";
  for (auto& c : parent)
    if (c == '\\') c = '/';
  return parent;
}

// The stream copy through the copy's one buffer, stopping at the mirror's cancel.
asio::awaitable<file_manager::CopyOutcome> copy_piecewise(auto& source, auto& sink, const TransferCancel& cancel,
                                                          std::vector<std::uint8_t>& buf) {
  file_manager::CopyControl control{buf};
  if (cancel) control.cancelled = [cancel] { return cancel->load(); };
  co_return co_await file_manager::copy_stream(source, sink, control);
}

// A copy that did not finish, in the mirror's words; none when it did.
std::optional<std::string> copy_failure(const file_manager::CopyOutcome& copied, const char* read_words,
                                        const char* write_words) {
  switch (copied.end) {
    case file_manager::CopyEnd::Finished:
      return std::nullopt;
    case file_manager::CopyEnd::Cancelled:
      return std::string(kCancelled);
    case file_manager::CopyEnd::ReadFailed:
      return read_words + copied.error;
    case file_manager::CopyEnd::WriteFailed:
      return write_words + copied.error;
  }
  return std::nullopt;
}

// The local side of an upload, opened with its first piece already read into the copy's buffer
// by the same background job: a small file then costs one trip to the blocking pool instead of
// three. The copy still reads piece by piece; the first read hands over what the job read (or its
// failure, told as the copy's own), and the pieces after it are read as they are asked for.
struct PrereadLocal {
  file_manager::LocalFile file;
  std::expected<std::size_t, std::string> first = std::size_t{0};
  bool first_taken = false;
  bool at_end = false;  // the job's reads reached the end of the file
  // The remote temporary file's OPEN, sent by the same job once the local file was open: the
  // request is on its way while the job's result travels back to the runtime.
  std::optional<sftp::SftpClient::OpenStarted> remote_open;

  // The first call's data are already in `buf`, the copy's one buffer.
  asio::awaitable<std::expected<std::size_t, std::string>> read(std::span<std::uint8_t> buf) {
    if (!first_taken) {
      first_taken = true;
      co_return first;
    }
    if (at_end) co_return std::size_t{0};
    co_return co_await file.read(buf);
  }
};

std::expected<PrereadLocal, std::string> open_and_read_first(asio::thread_pool& pool, const std::string& path,
                                                             std::span<std::uint8_t> buf) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  PrereadLocal out{file_manager::LocalFile(&pool, fd)};
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // What came before the failure goes first; the next read meets the failure again.
      if (got == 0) out.first = std::unexpected(os_error_text(errno));
      break;
    }
    if (n == 0) {
      out.at_end = true;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (out.first) out.first = got;
  return out;
}

// With `remote_temp`, the job also starts the OPEN of that remote path once the local file is open
// (the order of the steps is kept: nothing is created remotely for a local file that cannot be
// opened), and the caller finishes it.
asio::awaitable<std::expected<PrereadLocal, std::string>> open_local_preread(asio::thread_pool& pool, std::string path,
                                                                             std::span<std::uint8_t> buf,
                                                                             sftp::SftpClient& sftp,
                                                                             std::string remote_temp) {
  auto job = [&pool, &sftp, path = std::move(path), buf, remote_temp = std::move(remote_temp)] {
    auto opened = open_and_read_first(pool, path, buf);
    if (opened) opened->remote_open = sftp.start_open(remote_temp, kUploadOpenFlags);
    return opened;
  };
  co_return co_await run_blocking_or(pool, std::move(job), kBackgroundTaskFailed);
}

// Copies the open local file to the open remote file; the failure text, if any.
asio::awaitable<std::optional<std::string>> copy_up(PrereadLocal& local, sftp::RemoteFile& remote,
                                                    const std::string& temp, const TransferCancel& cancel,
                                                    std::vector<std::uint8_t>& buf) {
  auto copied = co_await copy_piecewise(local, remote, cancel, buf);
  if (auto failed = copy_failure(copied, "local read: ", "sftp write: ")) co_return failed;
  // The close goes out right behind the last writes and waits for their replies as well as its
  // own, so the written data are flushed in the same round trip: a small file then costs one wait
  // on the server fewer. A refused write is still told as the flush's failure.
  auto c = co_await remote.close();
  if (!c && c.error().from_write) co_return "sftp flush " + temp + ": " + c.error().text;
  if (!c) co_return "sftp close " + temp + ": " + c.error().text;
  co_return std::nullopt;
}

void set_local_mtime(const fs::path& path, std::uint32_t mtime) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime);
  times[1].tv_nsec = 0;
  (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Why a download may not write `target` below `root`, if it may not: a link or another non-folder
// on the way would carry the write elsewhere, a link or special file at the target or at its
// temporary sibling would be written through or replaced, and auto-run places are refused.
std::optional<std::string> local_target_refusal(const fs::path& root, const fs::path& target, const fs::path& temp) {
  struct stat st {};
  fs::path on_the_way = root;
  const fs::path rel = target.lexically_relative(root);
  for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
    on_the_way /= *it;
    if (::lstat(on_the_way.c_str(), &st) != 0) break;  // made below as a real folder
    if (!S_ISDIR(st.st_mode)) return "local path " + quoted_path(on_the_way) + " is not a folder";
  }
  for (const fs::path* p : {&target, &temp}) {
    if (::lstat(p->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      return "local target " + quoted_path(*p) + " is not a regular file";
  }
  if (auto refused = file_manager::listed_path_refusal(target)) return *refused;
  return std::nullopt;
}

asio::awaitable<std::optional<std::string>> download(TransferInput& in, const fs::path& local_path,
                                                     const std::string& remote_path) {
  auto& pool = *in.blocking;
  // The target is looked at through links: a link to a FIFO or device wedges the server as the
  // FIFO itself does.
  auto st = co_await in.sftp->stat(remote_path);
  if (!st) co_return "sftp stat " + remote_path + ": " + st.error().text;
  if (!st->is_regular()) co_return "not a regular file: " + remote_path;
  const std::optional<std::uint32_t> mtime = st->mtime;
  const std::optional<std::uint64_t> size = st->size;
  const std::string temp = local_path.string() + std::string(kMirrorTempSuffix);
  auto check_job = [root = in.local_root, local_path, temp] { return local_target_refusal(root, local_path, temp); };
  if (auto refused = co_await run_blocking(pool, std::move(check_job))) co_return refused;
  if (local_path.has_parent_path()) {
    auto made = co_await file_manager::create_local_folders(pool, local_path.parent_path().string());
    if (!made) co_return "local mkdir " + local_path.parent_path().string() + ": " + made.error();
  }
  auto remote = co_await in.sftp->open(remote_path, sftp::kOpenRead);
  if (!remote) co_return "sftp open " + remote_path + ": " + remote.error().text;
  if (size) (*remote)->set_size_hint(*size);
  auto local = co_await file_manager::LocalFile::create(pool, temp);
  if (!local) {
    (void)co_await (*remote)->close();
    co_return "local create " + temp + ": " + local.error();
  }
  std::vector<std::uint8_t> buf(kCopyChunk, 0);
  auto copied = co_await copy_piecewise(**remote, *local, in.cancel, buf);
  std::optional<std::string> failed = copy_failure(copied, "sftp read: ", "local write: ");
  (void)co_await (*remote)->close();
  if (!failed) {
    // The pool's write calls hand every byte to the system; closing ends the file.
    local->close();
    auto rename_job = [temp, target = local_path] {
      std::error_code ec;
      fs::rename(temp, target, ec);
      return ec ? std::optional<std::string>(os_error_text(ec.value())) : std::nullopt;
    };
    auto renamed = co_await run_blocking(pool, std::move(rename_job));
    if (renamed) failed = "local rename " + temp + " -> " + local_path.string() + ": " + *renamed;
  } else {
    local->close();
  }
  if (failed) {
    // The target is untouched; a part of a file is of no use beside it.
    co_await file_manager::remove_local_file(pool, temp);
    co_return failed;
  }
  if (mtime) {
    auto touch_job = [p = local_path, t = *mtime] { set_local_mtime(p, t); };
    co_await run_blocking(pool, std::move(touch_job));
  }
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<Done> mirror_ensure_remote_dir(sftp::SftpClient& sftp, std::string remote_dir,
                                               KnownRemoteFolders* known) {
  std::string_view rest = remote_dir;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string current = "/";
  for (auto piece : file_manager::collect_path_segments(rest)) {
    if (current != "/") current += "/";
    current += piece;
    if (known && known->contains(current)) continue;
    if (co_await sftp.stat(current)) {
      if (known) known->add(current);
      continue;
    }
    auto made = co_await sftp.mkdir(current);
    // Another transfer of the same mirror may have made it a moment ago; what counts is whether
    // it is there now, not how the server words its refusal.
    if (made || co_await sftp.stat(current)) {
      if (known) known->add(current);
      continue;
    }
    co_return std::unexpected("mkdir " + current + ": " + made.error().text);
  }
  co_return Done{};
}

asio::awaitable<Done> mirror_upload_file(sftp::SftpClient& sftp, asio::thread_pool& blocking, fs::path local_path,
                                         std::string remote_path, TransferCancel cancel, KnownRemoteFolders* known) {
  std::string parent = remote_parent(remote_path);
  const bool has_parent = !parent.empty() && parent != "/";
  if (has_parent) {
    auto made = co_await mirror_ensure_remote_dir(sftp, parent, known);
    if (!made) co_return made;
  }
  const std::string temp = remote_path + std::string(kMirrorTempSuffix);
  std::vector<std::uint8_t> buf(kCopyChunk, 0);
  auto local = co_await open_local_preread(blocking, local_path.string(), buf, sftp, temp);
  if (!local) co_return std::unexpected("local open " + local_path.string() + ": " + local.error());
  std::optional<std::string> failed;
  sftp::SftpClient::OpenStarted started = std::move(local->remote_open).value_or(sftp::SftpClient::OpenStarted{});
  auto remote = co_await sftp.finish_open(std::move(started));
  if (!remote && known && has_parent) {
    // A folder taken as there may have gone since: ask about every prefix again, as a transfer
    // that remembers nothing does, and try the open once more.
    auto made = co_await mirror_ensure_remote_dir(sftp, parent);
    if (!made) {
      local->file.close();
      co_return made;
    }
    remote = co_await sftp.open(temp, kUploadOpenFlags);
  }
  if (!remote) {
    failed = "sftp open " + temp + ": " + remote.error().text;
  } else {
    failed = co_await copy_up(*local, **remote, temp, cancel, buf);
  }
  local->file.close();
  if (failed) {
    if (remote) (void)co_await (*remote)->close();
    (void)co_await sftp.remove(temp);
    co_return std::unexpected(*failed);
  }
  if (sftp.has_extension(kPosixRename)) {
    // The server replaces the target in one step: the old file stays in place until the new one
    // takes its name, so a failure here loses neither.
    auto moved = co_await sftp.posix_rename(temp, remote_path);
    if (!moved) co_return std::unexpected("sftp rename " + temp + " -> " + remote_path + ": " + moved.error().text);
    co_return Done{};
  }
  (void)co_await sftp.remove(remote_path);
  auto moved = co_await sftp.rename(temp, remote_path);
  if (!moved) co_return std::unexpected("sftp rename " + temp + " -> " + remote_path + ": " + moved.error().text);
  co_return Done{};
}

asio::awaitable<Done> mirror_hard_delete(sftp::SftpClient& sftp, std::string remote) {
  auto removed = co_await sftp.remove(remote);
  if (removed) co_return Done{};
  // What the refusal means is read from its status code and a fresh look at the path: servers word
  // the refusal to remove a folder as a file in many ways, often as a bare "Failure".
  if (removed.error().status == sftp::kStatusNoSuchFile) co_return Done{};
  auto seen = co_await sftp.lstat(remote);
  if (!seen && seen.error().status == sftp::kStatusNoSuchFile) co_return Done{};
  if (seen && seen->is_dir()) {
    auto gone = co_await sftp.rmdir(remote);
    if (gone) co_return Done{};
    co_return std::unexpected("rmdir " + remote + ": " + gone.error().text);
  }
  co_return std::unexpected("rm " + remote + ": " + removed.error().text);
}

asio::awaitable<TransferOutcome> mirror_transfer_task(TransferInput in) {
  TransferOutcome out{in.entry.path, in.entry.action, in.entry.size, in.download, std::nullopt};
  std::string rel = in.entry.path;
  const fs::path local_path = in.local_root / rel;
  auto remote_path = mirror_remote_path(local_path, in.local_root, in.remote_root);
  if (!remote_path || !relative_mirror_path(local_path.lexically_normal(), in.local_root.lexically_normal())) {
    out.error = "path mapping failed";
    co_return out;
  }
  if (in.download) {
    out.error = co_await download(in, local_path, *remote_path);
  } else {
    auto up = co_await mirror_upload_file(*in.sftp, *in.blocking, local_path, *remote_path, in.cancel,
                                          in.known_folders.get());
    if (!up) out.error = up.error();
  }
  co_return out;
}

}  // namespace tessaline::mirror
