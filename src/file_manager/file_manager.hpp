// What other subsystems use of the file manager: its command registration, the cache of each
// session's SFTP client (a managed state that the composition root registers; the session code
// drops its clients through the parts installed with add_session_parts), the registration of the
// remote-file commands, and the SFTP side of the drag-out and live-edit copies.
//
// The mirror rides on the transfer engine (the one stream copy between local and remote files,
// the one walk of a local tree that follows no link, the regular-file open that never blocks, the
// path and auto-run guard) and includes those headers itself: they are its dependency, not every
// subsystem's.
#pragma once

#include "file_manager/remote_copies.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/sftp_commands.hpp"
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
