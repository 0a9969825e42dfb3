// The one walk of a local folder tree, for the folder upload and the mirror. It never follows a
// link: a link is reported as one and neither entered nor read through. Each folder is listed in
// the order the file system gives; an entry whose own metadata cannot be read is left out. The
// callers keep their own rules on top: which folders to enter (excludes, names), how deep to go,
// what a failed listing means, and what to log about links and special files.
//
// The walk takes up folders last in, first out (the root first, then each time the sub-folder
// found last) and stops at the first listing that cannot be opened when asked to; the result is
// the tree, so a caller that reads it depth-first in listing order meets every entry where a
// recursive walk would have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tessaline::file_manager {

enum class LocalEntryKind { Folder, Regular, Link, Other };

struct LocalTreeEntry {
  std::string name;
  std::string path;      // the folder's path joined with the name
  std::string relative;  // below the walk's root, with "/" between the parts
  LocalEntryKind kind = LocalEntryKind::Other;
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;  // whole seconds since the epoch, 0 before it
  // For a folder the walk was to enter: its index in LocalTree::folders.
  std::size_t folder = kNoFolder;
  static constexpr std::size_t kNoFolder = std::numeric_limits<std::size_t>::max();
};

struct LocalTreeFolder {
  enum class State {
    Pending,     // the walk ended before it came to this folder
    Listed,      // entries hold its listing (to read_error, when that is set)
    OpenFailed,  // open_error holds why; nothing listed
    TooDeep,     // below the depth limit; not listed
  };
  std::string path;
  std::string relative;   // "" for the root
  std::size_t depth = 0;  // 0 for the root
  State state = State::Pending;
  int open_error = 0;  // errno of a listing that could not be opened
  int read_error = 0;  // errno that ended a listing part way; the entries before it stay
  std::vector<LocalTreeEntry> entries;
};

struct LocalTreeRules {
  // Folders more levels below the root than this are not listed.
  std::size_t max_depth = std::numeric_limits<std::size_t>::max();
  // Which folder entries to enter; every one when empty. Runs on the walking thread.
  std::function<bool(const LocalTreeEntry&)> enter;
  // Looked at before each listing; true ends the walk there (LocalTree::stopped).
  std::function<bool()> stop;
  // A listing that cannot be opened ends the walk there.
  bool end_at_open_failure = false;
};

struct LocalTree {
  std::vector<LocalTreeFolder> folders;  // [0] is the root
  std::vector<std::size_t> taken_up;     // indices of the folders in the order the walk took them up
  bool stopped = false;
};

// Blocking: run it on the blocking pool.
LocalTree walk_local_tree(const std::string& root, const LocalTreeRules& rules);

}  // namespace tessaline::file_manager
