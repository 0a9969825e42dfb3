// The per-user folders of the desktop.
#pragma once

#include <filesystem>
#include <optional>

namespace tessaline::platform {

// The application data folder: the user's data folder joined with the application identifier.
std::filesystem::path default_data_dir();
std::optional<std::filesystem::path> home_dir();

}  // namespace tessaline::platform
