// What other subsystems use of the file manager: its command registration, the per-session
// scratch folders, the session's SFTP client (the mirror rides on it) and the registration of the
// remote-file commands.
#pragma once

#include "file_manager/scratch_folders.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/sftp_commands.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::file_manager {

void register_commands(CommandTable& t);

}  // namespace tessaline::file_manager
