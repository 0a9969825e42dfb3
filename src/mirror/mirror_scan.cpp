#include "mirror/mirror_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <limits>
#include <system_error>

#include "file_manager/folder_paths.hpp"
#include "file_manager/local_tree_walk.hpp"
#include "file_manager/stream_copy.hpp"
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

// A local path relative to the mirror's root, with "/" between the parts.
std::string scan_relative(const fs::path& path, const fs::path& root) {
  std::string rel = relative_mirror_path(path, root).value_or(lossy_utf8_per_byte(path.native()));
  for (auto& c : rel)
    if (c == '\\') c = '/';
  return rel;
}

// The mirror's rules for the local walk: excluded folders and folders whose name holds a
// backslash are not entered, and none deeper than the mirror's limit is listed.
file_manager::LocalTreeRules scan_walk_rules(const ScanContext& ctx) {
  file_manager::LocalTreeRules rules;
  rules.max_depth = kMirrorDepthLimit;
  rules.enter = [root = ctx.local_root, excludes = ctx.excludes](const file_manager::LocalTreeEntry& e) {
    const fs::path path(e.path);
    return !is_mirror_excluded(scan_relative(path, root), excludes) && !holds_backslash_name(path, root);
  };
  return rules;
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

// The stream copy's sink for a comparison: every chunk goes into a SHA-256.
class DigestSink {
 public:
  asio::awaitable<std::expected<void, std::string>> write_all(std::span<const std::uint8_t> data) {
    digest_.update(data);
    co_return std::expected<void, std::string>{};
  }
  Digest finish() { return digest_.finish(); }

 private:
  Sha256Stream digest_;
};

asio::awaitable<std::expected<Digest, std::string>> hash_remote_file(sftp::SftpClient& client, const std::string& path,
                                                                     std::uint64_t size) {
  auto file = co_await client.open(path, sftp::kOpenRead);
  if (!file) co_return std::unexpected("sftp open " + path + ": " + file.error().text);
  (*file)->set_size_hint(size);
  std::vector<std::uint8_t> buf(kCompareChunk, 0);
  DigestSink digest;
  auto copied = co_await file_manager::copy_stream(**file, digest, file_manager::CopyControl{buf});
  (void)co_await (*file)->close();
  if (!copied.finished()) co_return std::unexpected("sftp read: " + copied.error);
  co_return digest.finish();
}

// STATs every path with up to kStatWindow requests in flight; the answers in the order asked.
// The requests go out from this one task and their answers are taken in order, so no task is
// started and no queue passed for each path.
asio::awaitable<std::vector<sftp::SftpResult<sftp::FileAttrs>>> stat_all(std::shared_ptr<sftp::SftpClient> client,
                                                                         std::vector<std::string> paths) {
  std::vector<sftp::SftpResult<sftp::FileAttrs>> answers;
  answers.reserve(paths.size());
  std::deque<std::shared_ptr<sftp::ReplySlot>> sent;
  std::size_t next = 0;
  while (answers.size() < paths.size()) {
    while (next < paths.size() && sent.size() < kStatWindow) sent.push_back(client->start_stat(paths[next++]));
    auto front = std::move(sent.front());
    sent.pop_front();
    answers.push_back(co_await client->finish_stat(std::move(front)));
  }
  co_return answers;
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

namespace {

using LocalFolderState = file_manager::LocalTreeFolder::State;

// One walked folder of the local tree and, depth-first in listing order, everything below it.
asio::awaitable<std::expected<void, std::string>> compare_local_folder(const ScanContext& ctx,
                                                                       const file_manager::LocalTree& tree,
                                                                       std::size_t at, ScanAccumulators& acc) {
  const file_manager::LocalTreeFolder& folder = tree.folders[at];
  const fs::path dir(folder.path);
  if (folder.state == LocalFolderState::TooDeep)
    co_return std::unexpected("read_dir " + quoted_path(dir) + ": more than " + std::to_string(kMirrorDepthLimit) +
                              " folder levels below the mirror's root");
  if (folder.state != LocalFolderState::Listed)
    co_return std::unexpected("read_dir " + quoted_path(dir) + ": " + errno_text(folder.open_error));

  // The remote STATs of this folder's files go out together ahead of the comparisons.
  struct Kept {
    const file_manager::LocalTreeEntry* entry;
    fs::path path;
    std::string rel;
    std::optional<std::string> remote;  // none: the file is not under the root
    std::size_t stat_index = 0;
  };
  std::vector<Kept> kept;
  std::vector<std::string> stat_paths;
  for (const auto& e : folder.entries) {
    fs::path path(e.path);
    std::string rel = scan_relative(path, ctx.local_root);
    if (is_mirror_excluded(rel, ctx.excludes)) continue;
    if (holds_backslash_name(path, ctx.local_root)) {
      acc.backslash_names.push_back(lossy_utf8_per_byte(path.lexically_relative(ctx.local_root).native()));
      continue;
    }
    const bool is_dir = e.kind == file_manager::LocalEntryKind::Folder;
    const bool is_regular = e.kind == file_manager::LocalEntryKind::Regular;
    if (!is_dir && !is_regular) {
      acc.passed_over.insert(std::move(rel));
      continue;
    }
    Kept k{&e, std::move(path), std::move(rel), std::nullopt, 0};
    if (is_regular) {
      k.remote = mirror_remote_path(k.path, ctx.local_root, ctx.remote_root);
      if (k.remote) {
        k.stat_index = stat_paths.size();
        stat_paths.push_back(*k.remote);
      }
    }
    kept.push_back(std::move(k));
  }
  auto stats = co_await stat_all(ctx.sftp, std::move(stat_paths));

  for (auto& k : kept) {
    const file_manager::LocalTreeEntry& e = *k.entry;
    if (e.kind == file_manager::LocalEntryKind::Folder) {
      auto sub = co_await compare_local_folder(ctx, tree, e.folder, acc);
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
      auto hash_job = [p = k.path] { return hash_local_file(p); };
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
  if (folder.read_error != 0) co_return std::unexpected("dir iter: " + errno_text(folder.read_error));
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> mirror_scan_local(const ScanContext& ctx, ScanAccumulators& acc) {
  auto walk_job = [root = ctx.local_root.string(), rules = scan_walk_rules(ctx)] {
    return file_manager::walk_local_tree(root, rules);
  };
  const file_manager::LocalTree tree = co_await run_blocking(*ctx.blocking, std::move(walk_job));
  co_return co_await compare_local_folder(ctx, tree, 0, acc);
}

namespace {

// What a listing costs while it is held: a walk keeps the listing of every folder above the one
// it lists.
std::size_t listing_bytes(const std::vector<sftp::DirEntry>& listing) {
  std::size_t bytes = listing.capacity() * sizeof(sftp::DirEntry);
  for (const auto& e : listing) bytes += e.name.size() + e.long_name.size();
  return bytes;
}

std::size_t plan_entry_bytes(const MirrorPlanEntry& e) {
  return sizeof(MirrorPlanEntry) + e.path.size() + e.action.size();
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> mirror_scan_remote(const ScanContext& ctx, std::string dir,
                                                                     ScanAccumulators& acc, std::size_t depth) {
  using Walked = std::expected<void, std::string>;
  auto& budget = acc.remote_budget;
  if (auto deep = budget.level_refusal(depth)) co_return std::unexpected("read_dir " + dir + ": " + *deep);
  auto listing = co_await ctx.sftp->read_dir(dir);
  if (!listing) co_return Walked{};
  const std::size_t held = listing_bytes(*listing);
  budget.count_listing(listing->size());
  budget.hold(held);
  const std::string base = without_trailing_slashes(dir);
  const std::string prefix = without_trailing_slashes(ctx.remote_root) + "/";
  for (auto& entry : *listing) {
    if (auto over = budget.refusal()) co_return std::unexpected("read_dir " + dir + ": " + *over);
    if (!is_plain_file_name(entry.name)) continue;
    std::string full = base + "/" + entry.name;
    std::string rel = full.starts_with(prefix) ? full.substr(prefix.size()) : full;
    if (rel.size() >= kMirrorTrashFolder.size() && rel.starts_with(kMirrorTrashFolder)) continue;
    if (is_mirror_excluded(rel, ctx.excludes)) continue;
    if (acc.passed_over.contains(rel)) continue;
    // A name a terminal would act on when a local listing prints it is not carried over, nor is
    // anything below it.
    if (file_manager::control_character_in(entry.name)) {
      acc.control_names.push_back(file_manager::printable_name(rel));
      budget.hold(file_manager::held_bytes(acc.control_names.back()));
      continue;
    }
    if (entry.attrs.is_dir()) {
      auto sub = co_await mirror_scan_remote(ctx, std::move(full), acc, depth + 1);
      if (!sub) co_return sub;
      continue;
    }
    // A FIFO or device would hold the server's SFTP process in its open.
    if (!entry.attrs.is_regular() && !is_remote_link(entry.attrs)) continue;
    acc.count_scanned();
    if (acc.seen_paths.contains(rel)) continue;
    acc.append(std::move(rel), entry.attrs.size.value_or(0), "download-new");
    budget.hold(plan_entry_bytes(acc.entries.back()));
  }
  budget.release(held);
  if (auto over = budget.refusal()) co_return std::unexpected("read_dir " + dir + ": " + *over);
  co_return Walked{};
}

asio::awaitable<std::expected<void, std::string>> run_mirror_scan(const ScanContext& ctx, ScanAccumulators& acc) {
  auto local = co_await mirror_scan_local(ctx, acc);
  if (!local) co_return local;
  co_return co_await mirror_scan_remote(ctx, ctx.remote_root, acc);
}

}  // namespace tessaline::mirror
