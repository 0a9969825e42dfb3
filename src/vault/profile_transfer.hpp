// Export and import of profile files through the native file dialogs.
#pragma once

#include "lib/dispatch.hpp"

namespace tessaline::vault {

inline constexpr const char* kProfileFilterName = "Tessaline profile";
inline constexpr std::size_t kImportMinBytes = 49;

void register_transfer_commands(CommandTable& t);

}  // namespace tessaline::vault
