// The path rules every part of a mirror shares: which paths are left out, where a local path lands
// on the server, which names of a remote listing may be joined to their folder, and the texts of
// paths inside messages.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::mirror {

// The remote folder under the remote root that soft deletes move items into.
inline constexpr std::string_view kMirrorTrashFolder = ".tessaline-trash";
// A file in transit is written under its target's name with this appended, on both sides.
inline constexpr std::string_view kMirrorTempSuffix = ".tessaline-tmp";

// How many folder levels below its root a walk of a mirror goes; deeper folders are not entered.
inline constexpr std::size_t kMirrorDepthLimit = 100;

// Whether a path relative to the mirror roots is left out of the mirror: the built-in patterns,
// the built-in endings (our own temporary files among them) and then the user's patterns.
bool is_mirror_excluded(std::string_view relative_path, const std::vector<std::string>& excludes);

// The remote path of `local_path` under `local_root`, or none when it does not lie under the root
// (compared component by component) or a name below the root cannot be carried over as it is: a
// backslash is an ordinary character of a local name, and on the server it would become a
// separator ("..\\x" would land beside the remote root).
std::optional<std::string> mirror_remote_path(const std::filesystem::path& local_path,
                                              const std::filesystem::path& local_root, std::string_view remote_root);

// Whether a name of `local_path` below `local_root` holds a backslash.
bool holds_backslash_name(const std::filesystem::path& local_path, const std::filesystem::path& local_root);

// Whether a name read from a remote listing may be joined to the listed folder.
bool is_plain_file_name(std::string_view name);

// The conflict rule of a mirror that names none.
std::string_view default_conflict_resolution();

// `text` without the "/" characters at its end.
std::string without_trailing_slashes(std::string_view text);

// What follows `root`'s components in `path`, as text with "/" between its parts (characters that
// are not UTF-8 replaced); none when the path does not lie under the root, empty for the root.
std::optional<std::string> relative_mirror_path(const std::filesystem::path& path, const std::filesystem::path& root);

// A local path inside double quotes, with backslashes, quotes and control characters escaped.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace tessaline::mirror
