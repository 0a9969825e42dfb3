// Files that handing to "the default application" would run rather than show: programs, scripts
// and launchers. Remote files reach the local disk through downloads and live-edit copies, so a
// file from a server must never start a program just because the user opened it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaline::file_manager {

// "Refusing to open executable file: {path}" when the file's name ends in one of the program,
// script or launcher extensions of the desktops, when it is a regular file with an execute
// permission bit set, or when its content is launchable (is_launchable_content on its first
// bytes); none otherwise. Looks at the file itself, not at a link (the caller passes a resolved
// path).
std::optional<std::string> executable_open_refusal(const std::filesystem::path& file);

// The name test alone (any case, trailing dots and blanks ignored): true for a name ending in one
// of those extensions.
bool has_executable_extension(std::string_view name);

// The content test: a "#!" line, a program's magic, a "[Desktop Entry]" group, or a content type
// (as the desktop guesses it from the name and these bytes) of a launcher, program, shared
// library, script, installer or link file. Plain text, configuration and log files pass.
bool is_launchable_content(std::string_view name, std::span<const std::uint8_t> head);

}  // namespace tessaline::file_manager
