/*
 * Walks the remote tree depth-first for leftover temporary files, checks whether a file's target
 * exists, and moves a file into the trash by renaming it. The walk shares one Search through its
 * recursive calls, so the bounds count the whole tree and not each folder. Checking and moving are
 * separate calls on one StaleTemp, and the caller decides between them.
 */
#include "mirror/mirror_stale_temps.hpp"

#include "mirror/mirror_registry.hpp"
#include "mirror/mirror_rules.hpp"
#include "mirror/mirror_transfers.hpp"

namespace tessaline::mirror {

namespace {

struct Search {
  sftp::SftpClient& sftp;
  std::string root;
  std::vector<std::string> excludes;
  StaleTempSearch result;
  std::size_t listed = 0;
};

// The flag stays set once raised, so every folder call still pending returns before it lists
// anything.
bool reached_a_bound(Search& s) {
  if (s.listed > kStaleTempSearchEntries || s.result.found.size() >= kStaleTempSearchFiles)
    s.result.stopped_early = true;
  return s.result.stopped_early;
}

// `dir` is absolute and without a trailing "/"; empty for the server's root folder.
asio::awaitable<void> search_folder(Search& s, std::string dir, std::string dir_rel, std::size_t depth) {
  if (depth > kMirrorDepthLimit || reached_a_bound(s)) co_return;
  // Arguments are named before the wait: g++ 12 destroys a temporary argument of a coroutine twice.
  std::string listed = dir.empty() ? "/" : dir;
  auto listing = co_await s.sftp.read_dir(std::move(listed));
  if (!listing) co_return;
  // The whole listing counts before its entries are read: with 999,999 listed, a folder of two
  // entries passes the bound and yields no files.
  s.listed += listing->size();
  std::vector<std::pair<std::string, std::string>> folders;
  for (const auto& entry : *listing) {
    if (reached_a_bound(s)) co_return;
    if (!is_plain_file_name(entry.name)) continue;
    std::string rel = dir_rel.empty() ? entry.name : dir_rel + "/" + entry.name;
    // Only the trash at the top is skipped, or files already moved there would be found again; a
    // deeper folder of that name is searched.
    if (dir_rel.empty() && entry.name == kMirrorTrashFolder) continue;
    if (entry.attrs.is_dir()) {
      if (!is_mirror_excluded(rel, s.excludes)) folders.emplace_back(dir + "/" + entry.name, std::move(rel));
      continue;
    }
    // A name that is the suffix alone would leave an empty target name.
    if (!entry.attrs.is_regular() || !entry.name.ends_with(kMirrorTempSuffix) ||
        entry.name.size() == kMirrorTempSuffix.size())
      continue;
    // "docs/a.txt.tessaline-tmp" gives "docs/a.txt".
    std::string target_rel = rel.substr(0, rel.size() - kMirrorTempSuffix.size());
    // A target the mirror leaves out never had a temporary file of the mirror's.
    if (is_mirror_excluded(target_rel, s.excludes)) continue;
    std::string path = dir + "/" + entry.name;
    std::string target = path.substr(0, path.size() - kMirrorTempSuffix.size());
    s.result.found.push_back(StaleTemp{std::move(path), std::move(rel), std::move(target), std::move(target_rel)});
  }
  for (auto& [path, rel] : folders) co_await search_folder(s, std::move(path), std::move(rel), depth + 1);
}

std::string parent_of(const std::string& path) {
  auto cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

asio::awaitable<StaleTempSearch> find_stale_temps(sftp::SftpClient& sftp, std::string remote_root,
                                                  std::vector<std::string> excludes) {
  Search s{sftp, without_trailing_slashes(remote_root), std::move(excludes), {}, 0};
  std::string top = s.root;
  std::string top_rel;
  co_await search_folder(s, std::move(top), std::move(top_rel), 0);
  co_return std::move(s.result);
}

// The time is read on each call, so files meant for one folder need one call whose result is
// reused.
std::string stale_temp_trash_folder(const std::string& remote_root) {
  return without_trailing_slashes(remote_root) + "/" + std::string(kMirrorTrashFolder) + "/" +
         std::to_string(mirror_now_ms());
}

asio::awaitable<std::expected<std::string, std::string>> trash_stale_temp(sftp::SftpClient& sftp,
                                                                          const std::string& remote_root,
                                                                          const std::string& trash_folder,
                                                                          const StaleTemp& temp) {
  const std::string to = trash_folder + "/" + temp.rel;
  std::string parent = parent_of(to);
  // The rename needs its folder to exist, and temp.rel may lie several levels down.
  auto made = co_await mirror_ensure_remote_dir(sftp, std::move(parent));
  if (!made) co_return std::unexpected(made.error());
  auto moved = co_await sftp.rename(temp.path, to);
  if (!moved) co_return std::unexpected("sftp rename " + temp.path + " -> " + to + ": " + moved.error().text);
  // With root "/srv", "/srv/.tessaline-trash/5/a.tessaline-tmp" is answered as
  // ".tessaline-trash/5/a.tessaline-tmp".
  const std::string prefix = without_trailing_slashes(remote_root) + "/";
  co_return to.starts_with(prefix) ? to.substr(prefix.size()) : to;
}

asio::awaitable<std::pair<StaleTempCheck, std::string>> check_stale_temp_target(sftp::SftpClient& sftp,
                                                                                const StaleTemp& temp) {
  // A link at the target counts as there, even when it points to nothing.
  auto st = co_await sftp.lstat(temp.target);
  if (st) co_return std::pair{StaleTempCheck::TargetThere, std::string()};
  // Only this status proves absence; a lost connection or a refused permission must stay Unknown.
  if (st.error().status == sftp::kStatusNoSuchFile) co_return std::pair{StaleTempCheck::TargetMissing, std::string()};
  co_return std::pair{StaleTempCheck::Unknown, "sftp stat " + temp.target + ": " + st.error().text};
}

}  // namespace tessaline::mirror
