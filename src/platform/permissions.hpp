// Which of the shell's own built-in commands ("plugin:group|command") the page may call.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::platform {

// The resolved allow list, sorted.
const std::vector<std::string>& allowed_builtin_commands();

// Checks a built-in command call from the local page of window `window_label`. Refused calls get
// "Command {name} not allowed by ACL".
std::expected<void, std::string> check_builtin_command(std::string_view name, std::string_view window_label);

inline bool is_builtin_command(std::string_view name) { return name.starts_with("plugin:"); }

}  // namespace tessaline::platform
