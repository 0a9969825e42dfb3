// What other subsystems use of the file manager: its command registration, the per-session
// scratch folders, the cache of each session's SFTP client (a managed state that the composition
// root registers; the session code drops its clients through the parts installed with
// add_session_parts), the registration of the remote-file commands, the SFTP side of the drag-out
// and live-edit copies, the transfer engine the mirror rides on (the one open of an SFTP client
// over a new channel, the one stream copy between local and remote files with its typed outcome,
// the one walk of a local tree that follows no link), and the local-side guards every writer of
// remote bytes shares: the path and auto-run guard, the test of a name as one local component, the
// regular-file open that never blocks, and the download target that replaces a file only when it
// is whole and never writes through a link.
#pragma once

#include "file_manager/download_target.hpp"
#include "file_manager/folder_paths.hpp"
#include "file_manager/local_file.hpp"
#include "file_manager/local_tree_walk.hpp"
#include "file_manager/path_guard.hpp"
#include "file_manager/remote_copies.hpp"
#include "file_manager/scratch_folders.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/sftp_commands.hpp"
#include "file_manager/stream_copy.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::ssh {
struct SessionDependents;
}

namespace tessaline::file_manager {

void register_commands(CommandTable& t);

// The parts the session code calls when a session connects again or goes away: forgetting its
// SFTP client and removing its scratch folders.
void add_session_parts(ssh::SessionDependents& parts);

}  // namespace tessaline::file_manager
