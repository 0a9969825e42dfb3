/*
 * Builds the tree as one flat vector of folders, with an explicit stack of indices in place of
 * recursion. The root goes in first; once a folder is listed, its sub-folders that pass the rules
 * are appended as new folders, and the parent's entry keeps the index. Errors are recorded in the
 * folder they concern, so the caller can still read what was listed before them.
 */
#include "file_manager/local_tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "file_manager/folder_paths.hpp"

namespace tessaline::file_manager {

namespace {

LocalEntryKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return LocalEntryKind::Link;
  if (S_ISDIR(mode)) return LocalEntryKind::Folder;
  if (S_ISREG(mode)) return LocalEntryKind::Regular;
  return LocalEntryKind::Other;
}

// One folder's entries, each looked at without following a link.
void list_tree_folder(LocalTreeFolder& folder) {
  DIR* dir = ::opendir(folder.path.c_str());
  if (!dir) {
    folder.state = LocalTreeFolder::State::OpenFailed;
    folder.open_error = errno;
    return;
  }
  folder.state = LocalTreeFolder::State::Listed;
  const int fd = ::dirfd(dir);
  for (;;) {
    // readdir returns null at the end as well as on an error; only errno, cleared beforehand,
    // tells the two apart.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) folder.read_error = errno;
      break;
    }
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    LocalTreeEntry e;
    e.name = std::string(name);
    e.path = join_local(folder.path, name);
    e.relative = folder.relative.empty() ? e.name : folder.relative + "/" + e.name;
    e.kind = kind_of(st.st_mode);
    e.size = static_cast<std::uint64_t>(st.st_size);
    // A negative time would wrap to a huge unsigned value.
    e.mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    folder.entries.push_back(std::move(e));
  }
  ::closedir(dir);
}

}  // namespace

LocalTree walk_local_tree(const std::string& root, const LocalTreeRules& rules) {
  LocalTree tree;
  tree.folders.push_back(LocalTreeFolder{root, std::string(), 0});
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    // Asked after the pop but before the folder is recorded, so a folder stopped here stays
    // Pending and out of taken_up.
    if (rules.stop && rules.stop()) {
      tree.stopped = true;
      break;
    }
    tree.taken_up.push_back(at);
    list_tree_folder(tree.folders[at]);
    if (tree.folders[at].state == LocalTreeFolder::State::OpenFailed) {
      if (rules.end_at_open_failure) break;
      continue;
    }
    // By index: a new folder may move the vector that holds this one.
    for (std::size_t i = 0; i < tree.folders[at].entries.size(); ++i) {
      LocalTreeEntry& e = tree.folders[at].entries[i];
      if (e.kind != LocalEntryKind::Folder || (rules.enter && !rules.enter(e))) continue;
      LocalTreeFolder sub{e.path, e.relative, tree.folders[at].depth + 1};
      // Read before the push below, so it is the slot the new folder will fill.
      e.folder = tree.folders.size();
      // With max_depth 1 the root (0) and its sub-folders (1) are listed; a folder at depth 2 is
      // recorded as TooDeep and never stacked.
      if (sub.depth > rules.max_depth)
        sub.state = LocalTreeFolder::State::TooDeep;
      else
        stack.push_back(e.folder);
      tree.folders.push_back(std::move(sub));
    }
  }
  return tree;
}

}  // namespace tessaline::file_manager
