/*
 * Enters the remote-file commands and then the transfer commands into the one table it is given.
 */
#include "file_manager/sftp_commands.hpp"

#include "file_manager/remote_commands.hpp"
#include "file_manager/transfer_commands.hpp"

namespace tessaline::file_manager {

void register_sftp_commands(CommandTable& t) {
  register_remote_commands(t);
  register_transfer_commands(t);
}

}  // namespace tessaline::file_manager
