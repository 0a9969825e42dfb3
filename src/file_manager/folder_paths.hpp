// The names and paths that folder transfers derive from their arguments and from the names they
// find on either side.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaline::file_manager {

// A remote name that can stand as one local path component: not empty, not "." or "..", and
// holding neither NUL nor the local separator. A name that fails would place a file outside the
// chosen folder, so such an entry is skipped.
bool is_local_component_name(std::string_view name);

// The first C0 control character or DEL in `name`, if any. A terminal acts on such characters
// when a local listing prints the name (a clipboard write, a new window title, a forged line), so
// no name a server gave becomes a local name while it holds one.
std::optional<char> control_character_in(std::string_view name);
// `name` as a message or a log line shows it: each control character written as "\x1b".
std::string printable_name(std::string_view name);

// A remote name a folder download may write locally: a local component name that holds no
// backslash either, the separator of local paths on Windows, so a tree lands alike everywhere,
// and no control character.
bool is_plain_remote_name(std::string_view name);

// Why a single download may not write `local_path`, whose last component the page took from a
// remote listing: "Refusing a local name that holds the control character U+001B: {}" with the
// path in printable form; none when it holds none.
std::optional<std::string> local_name_refusal(std::string_view local_path);

// A single download's local path stays in the folder it names: no ".." component anywhere, and a
// last component that passes is_local_component_name.
bool stays_in_named_folder(std::string_view local_path);

// Folder download: the last part of the remote path (trailing "/" ignored); "folder" when it is
// empty or not a plain remote name.
std::string download_folder_name(std::string_view remote_path);
// The remote path with every trailing "/" removed.
std::string trim_trailing_slashes(std::string_view path);
// `dir` joined with `name` by the local separator (none added when `dir` ends in one).
std::string join_local(std::string_view dir, std::string_view name);

// Folder upload: the last component of the local path (a trailing separator ignored) when it is a
// name and valid UTF-8; otherwise "folder".
std::string upload_root_name(std::string_view local_path);
// The remote folder an upload creates: `remote_path` without trailing "/", then "/" and the name.
std::string upload_remote_root(std::string_view remote_path, std::string_view root_name);

}  // namespace tessaline::file_manager
