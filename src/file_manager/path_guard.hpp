// The one gate for local paths that arrive from the page. Every command that reads, writes, lists,
// opens or removes something on the local disk passes its path through `guard_path` first: the
// path is resolved to its canonical absolute form (links, "." and ".." resolved), and filesystem
// roots, the system folders of drive C and the auto-start / persistence folders are refused, so a
// page that was tricked cannot point a command at them. The guard only checks: it changes nothing
// on disk and keeps no state. Nothing holds the file system still between the guard and the
// caller's operation.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "lib/os_error.hpp"

namespace tessaline::file_manager {

// The canonical path of `path`, or one of the guard's error texts:
//   "Invalid path: {}"                (does not resolve: the system error; or no parent / no file
//                                      name: the path as given)
//   "Invalid parent directory: {}"    (allow_missing and the parent does not resolve)
//   "Refusing to operate on filesystem root: {}"
//   "Refusing operation on system path: {}"
//   "Refusing operation on auto-run / persistence path: {}"
// With `allow_missing` the last component may be absent (a target about to be created): the answer
// is then the canonical parent joined with the file name as given. Blocking (canonicalisation).
std::expected<std::filesystem::path, std::string> guard_path(std::string_view path, bool allow_missing);

// The guard for a command that acts on a directory entry itself (remove, rename): `guard_path`
// as above, and, when the path names a symbolic link, the answer is the link's own location (its
// canonical folder joined with its name), which must pass the root and list checks too. So a
// link is removed or renamed, never the tree it points to, and neither end may be a refused place.
std::expected<std::filesystem::path, std::string> guard_entry_path(std::string_view path, bool allow_missing);

// The list steps of the guard alone, for a path already resolved: the refusal text when the path
// is one of the system folders or below it, or holds an auto-run / persistence fragment; none
// when neither list matches. Matching ignores case, the separator kind, the extended-length and
// device prefixes (\\?\, \\?\UNC\, \\.\) and trailing separators.
std::optional<std::string> listed_path_refusal(const std::filesystem::path& resolved);

}  // namespace tessaline::file_manager
