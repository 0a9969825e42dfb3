// What other subsystems use of the file manager: its command registration, the per-session
// scratch folders, the session's SFTP client (the mirror rides on it) and the registration of the
// remote-file commands, and the SFTP side of the drag-out and live-edit copies.
#pragma once

#include "file_manager/remote_copies.hpp"
#include "file_manager/scratch_folders.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/sftp_commands.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::file_manager {

void register_commands(CommandTable& t);

}  // namespace tessaline::file_manager
