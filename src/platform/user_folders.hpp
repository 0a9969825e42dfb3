// The per-user folders of the desktop.
#pragma once

#include <filesystem>
#include <optional>

namespace tessaline::platform {

// The application data folder: the user's data folder joined with the application identifier.
std::filesystem::path default_data_dir();
std::optional<std::filesystem::path> home_dir();
// The user's Desktop folder as the desktop's user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs)
// names it; none when the file names none.
std::optional<std::filesystem::path> desktop_dir();

}  // namespace tessaline::platform
