#include "mirror/mirror_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "lib/sha256.hpp"
#include "lib/unique_fd.hpp"
#include "lib/utf8.hpp"
#include "mirror/mirror_rules.hpp"

namespace tessaline::mirror {

namespace fs = std::filesystem;

namespace {

// Content comparison reads both sides in pieces of this size.
constexpr std::size_t kCompareChunk = 64 * 1024;
// Remote STATs of one folder's files kept in flight at once: the answers are used in listing
// order, so the plan is the one of one STAT after another, without a round trip per file.
constexpr std::size_t kStatWindow = 64;

using Digest = Sha256Digest;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

struct LocalEntry {
  fs::path path;
  bool metadata_ok = false;
  bool is_dir = false;
  bool is_link = false;
  bool is_regular = false;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since the epoch, 0 before it
};

struct LocalListing {
  std::optional<std::string> open_error;
  std::vector<LocalEntry> entries;
  std::optional<std::string> iter_error;  // reading stopped here
};

LocalListing list_local_dir(const fs::path& dir) {
  LocalListing out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    out.open_error = errno_text(errno);
    return out;
  }
  const int fd = ::dirfd(d);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) out.iter_error = errno_text(errno);
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    LocalEntry entry;
    entry.path = dir / std::string(name);
    struct stat st {};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.metadata_ok = true;
      entry.is_link = S_ISLNK(st.st_mode);
      entry.is_dir = S_ISDIR(st.st_mode);
      entry.is_regular = S_ISREG(st.st_mode);
      entry.size = static_cast<std::uint64_t>(st.st_size);
      entry.mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    }
    out.entries.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

// The SHA-256 of a local file, or "local open {}: {}" / "local read: {}".
std::expected<Digest, std::string> hash_local_file(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected("local open " + quoted_path(path) + ": " + errno_text(errno));
  std::vector<std::uint8_t> buf(kCompareChunk, 0);
  Sha256Stream digest;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected("local read: " + errno_text(errno));
    }
    if (n == 0) break;
    digest.update(std::span<const std::uint8_t>(buf).first(static_cast<std::size_t>(n)));
  }
  return digest.finish();
}

asio::awaitable<std::expected<Digest, std::string>> hash_remote_file(sftp::SftpClient& client, const std::string& path,
                                                                     std::uint64_t size) {
  auto file = co_await client.open(path, sftp::kOpenRead);
  if (!file) co_return std::unexpected("sftp open " + path + ": " + file.error().text);
  (*file)->set_size_hint(size);
  std::vector<std::uint8_t> buf(kCompareChunk, 0);
  Sha256Stream digest;
  std::optional<std::string> failed;
  for (;;) {
    auto n = co_await (*file)->read(buf);
    if (!n) {
      failed = "sftp read: " + n.error().text;
      break;
    }
    if (*n == 0) break;
    digest.update(std::span<const std::uint8_t>(buf).first(*n));
  }
  (void)co_await (*file)->close();
  if (failed) co_return std::unexpected(*failed);
  co_return digest.finish();
}

// STATs every path with up to kStatWindow requests in flight; the answers in the order asked.
asio::awaitable<std::vector<sftp::SftpResult<sftp::FileAttrs>>> stat_all(std::shared_ptr<sftp::SftpClient> client,
                                                                         std::vector<std::string> paths) {
  using Answer = sftp::SftpResult<sftp::FileAttrs>;
  auto ex = co_await asio::this_coro::executor;
  auto answers = std::make_shared<std::vector<Answer>>(paths.size(), std::unexpected(sftp::SftpError{}));
  auto done = std::make_shared<Channel<std::size_t>>(ex, paths.size() + 1);
  std::size_t started = 0, finished = 0;
  auto start_one = [&](std::size_t i) {
    auto task = [](std::shared_ptr<sftp::SftpClient> c, std::string p) -> asio::awaitable<Answer> {
      co_return co_await c->stat(std::move(p));
    };
    asio::co_spawn(ex, task(client, paths[i]), [answers, done, i](std::exception_ptr e, Answer a) {
      (*answers)[i] = e ? Answer(std::unexpected(sftp::SftpError{std::nullopt, "stat failed"})) : std::move(a);
      done->try_send(asio::error_code{}, i);
    });
  };
  while (started < paths.size() && started < kStatWindow) start_one(started++);
  while (finished < paths.size()) {
    auto [ec, i] = co_await done->async_receive(use_tuple);
    if (ec) break;
    ++finished;
    if (started < paths.size()) start_one(started++);
  }
  co_return std::move(*answers);
}

bool is_remote_link(const sftp::FileAttrs& attrs) {
  return attrs.permissions && (*attrs.permissions & sftp::kTypeMask) == sftp::kTypeSymlink;
}

bool remote_side_newer(std::uint64_t local_mtime, std::uint64_t remote_mtime) { return local_mtime < remote_mtime; }

std::string modified_action(const std::string& rule, bool remote_newer) {
  if (rule == "remote") return "download-modified";
  if (rule == "newer" && remote_newer) return "download-modified";
  return "upload-modified";
}

}  // namespace

void ScanAccumulators::append(std::string path, std::uint64_t size, std::string action) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  total_bytes = size > kMax - total_bytes ? kMax : total_bytes + size;
  entries.push_back(MirrorPlanEntry{std::move(path), size, std::move(action)});
}

void ScanAccumulators::count_scanned() {
  if (scanned_count != std::numeric_limits<std::uint32_t>::max()) ++scanned_count;
}

asio::awaitable<std::expected<void, std::string>> mirror_scan_local(const ScanContext& ctx, fs::path dir,
                                                                    ScanAccumulators& acc, std::size_t depth) {
  if (depth > kMirrorDepthLimit)
    co_return std::unexpected("read_dir " + quoted_path(dir) + ": more than " + std::to_string(kMirrorDepthLimit) +
                              " folder levels below the mirror's root");
  auto list_job = [dir] { return list_local_dir(dir); };
  LocalListing listing = co_await run_blocking(*ctx.blocking, std::move(list_job));
  if (listing.open_error) co_return std::unexpected("read_dir " + quoted_path(dir) + ": " + *listing.open_error);

  // The remote STATs of this folder's files go out together ahead of the comparisons.
  struct Kept {
    const LocalEntry* entry;
    std::string rel;
    std::optional<std::string> remote;  // none: the file is not under the root
    std::size_t stat_index = 0;
  };
  std::vector<Kept> kept;
  std::vector<std::string> stat_paths;
  for (const auto& e : listing.entries) {
    std::string rel = relative_mirror_path(e.path, ctx.local_root).value_or(lossy_utf8(e.path.native()));
    for (auto& c : rel)
      if (c == '\\') c = '/';
    if (is_mirror_excluded(rel, ctx.excludes)) continue;
    if (!e.metadata_ok) continue;
    if (holds_backslash_name(e.path, ctx.local_root)) {
      acc.backslash_names.push_back(lossy_utf8(e.path.lexically_relative(ctx.local_root).native()));
      continue;
    }
    if (e.is_link || (!e.is_dir && !e.is_regular)) {
      acc.passed_over.insert(std::move(rel));
      continue;
    }
    Kept k{&e, std::move(rel), std::nullopt, 0};
    if (e.is_regular) {
      k.remote = mirror_remote_path(e.path, ctx.local_root, ctx.remote_root);
      if (k.remote) {
        k.stat_index = stat_paths.size();
        stat_paths.push_back(*k.remote);
      }
    }
    kept.push_back(std::move(k));
  }
  auto stats = co_await stat_all(ctx.sftp, std::move(stat_paths));

  for (auto& k : kept) {
    const LocalEntry& e = *k.entry;
    if (e.is_dir) {
      auto sub = co_await mirror_scan_local(ctx, e.path, acc, depth + 1);
      if (!sub) co_return sub;
      continue;
    }
    acc.count_scanned();
    if (!k.remote) continue;
    acc.seen_paths.insert(k.rel);
    auto& st = stats[k.stat_index];
    if (!st) {
      // Only a file the server does not have is new: a refused or lost STAT says nothing about
      // the remote copy, and planning an upload then would overwrite it under any conflict rule.
      if (st.error().status == sftp::kStatusNoSuchFile) {
        acc.append(std::move(k.rel), e.size, "upload-new");
        continue;
      }
      co_return std::unexpected("sftp stat " + *k.remote + ": " + st.error().text);
    }
    const std::uint64_t remote_size = st->size.value_or(0);
    const std::uint64_t remote_mtime = st->mtime.value_or(0);
    bool modified = false;
    if (e.size != remote_size) {
      modified = true;
    } else if (e.mtime != remote_mtime) {
      auto hash_job = [p = e.path] { return hash_local_file(p); };
      auto local_digest = co_await run_blocking(*ctx.blocking, std::move(hash_job));
      if (!local_digest) co_return std::unexpected(local_digest.error());
      auto remote_digest = co_await hash_remote_file(*ctx.sftp, *k.remote, remote_size);
      if (!remote_digest) co_return std::unexpected(remote_digest.error());
      modified = *local_digest != *remote_digest;
    }
    if (!modified) continue;
    acc.append(std::move(k.rel), e.size,
               modified_action(ctx.conflict_resolution, remote_side_newer(e.mtime, remote_mtime)));
  }
  if (listing.iter_error) co_return std::unexpected("dir iter: " + *listing.iter_error);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> mirror_scan_remote(const ScanContext& ctx, std::string dir, ScanAccumulators& acc,
                                         std::size_t depth) {
  if (depth > kMirrorDepthLimit) co_return;
  auto listing = co_await ctx.sftp->read_dir(dir);
  if (!listing) co_return;
  const std::string base = without_trailing_slashes(dir);
  const std::string prefix = without_trailing_slashes(ctx.remote_root) + "/";
  for (auto& entry : *listing) {
    if (!is_plain_file_name(entry.name)) continue;
    std::string full = base + "/" + entry.name;
    std::string rel = full.starts_with(prefix) ? full.substr(prefix.size()) : full;
    if (rel.size() >= kMirrorTrashFolder.size() && rel.starts_with(kMirrorTrashFolder)) continue;
    if (is_mirror_excluded(rel, ctx.excludes)) continue;
    if (acc.passed_over.contains(rel)) continue;
    if (entry.attrs.is_dir()) {
      co_await mirror_scan_remote(ctx, std::move(full), acc, depth + 1);
      continue;
    }
    // A FIFO or device would hold the server's SFTP process in its open.
    if (!entry.attrs.is_regular() && !is_remote_link(entry.attrs)) continue;
    acc.count_scanned();
    if (acc.seen_paths.contains(rel)) continue;
    acc.append(std::move(rel), entry.attrs.size.value_or(0), "download-new");
  }
}

asio::awaitable<std::expected<void, std::string>> run_mirror_scan(const ScanContext& ctx, ScanAccumulators& acc) {
  auto local = co_await mirror_scan_local(ctx, ctx.local_root, acc);
  if (!local) co_return local;
  co_await mirror_scan_remote(ctx, ctx.remote_root, acc);
  co_return std::expected<void, std::string>{};
}

}  // namespace tessaline::mirror
