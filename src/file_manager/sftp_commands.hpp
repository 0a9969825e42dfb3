// The file manager's commands on remote files: listing, changes, transfers and their cancel.
#pragma once

#include "lib/dispatch.hpp"

namespace tessaline::file_manager {

void register_sftp_commands(CommandTable& t);

}  // namespace tessaline::file_manager
