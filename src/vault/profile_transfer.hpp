// Export and import of profile files through the native file dialogs.
#pragma once

#include <filesystem>

#include "lib/dispatch.hpp"

namespace tessaline::vault {

inline constexpr const char* kProfileFilterName = "Tessaline profile";
inline constexpr std::size_t kImportMinBytes = 49;

// Whether the status of `p` reads without error: the profile files' test of presence.
bool file_exists(const std::filesystem::path& p);

void register_transfer_commands(CommandTable& t);

}  // namespace tessaline::vault
