// What other subsystems use of the file manager: its command registration and the per-session
// scratch folders.
#pragma once

#include "file_manager/scratch_folders.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::file_manager {

void register_commands(CommandTable& t);

}  // namespace tessaline::file_manager
