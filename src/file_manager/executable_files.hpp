// Files that handing to "the default application" would run rather than show: programs, scripts
// and launchers. Remote files reach the local disk through downloads and live-edit copies, so a
// file from a server must never start a program just because the user opened it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::file_manager {

// "Refusing to open executable file: {path}" when the file's name ends in one of the program,
// script or launcher extensions of the desktops, or when it is a regular file with an execute
// permission bit set; none otherwise. Looks at the file itself, not at a link (the caller passes
// a resolved path).
std::optional<std::string> executable_open_refusal(const std::filesystem::path& file);

// The name test alone (any case): true for a name ending in one of those extensions.
bool has_executable_extension(std::string_view name);

}  // namespace tessaline::file_manager
