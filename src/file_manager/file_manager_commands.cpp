/*
 * Connects the file manager to the rest of the program: one function fills the command table group
 * by group, the other sets the hooks through which session code drops SFTP clients and scratch
 * folders.
 */
#include "file_manager/file_commands.hpp"
#include "file_manager/file_manager.hpp"
#include "file_manager/remote_copies.hpp"
#include "file_manager/scratch_folders.hpp"
#include "file_manager/session_sftp.hpp"
#include "ssh_manager/session_dependents.hpp"

namespace tessaline::file_manager {

void register_commands(CommandTable& t) {
  register_local_file_commands(t);
  register_folder_picker_commands(t);
  register_remote_copy_commands(t);
}

void add_session_parts(ssh::SessionDependents& parts) {
  parts.drop_sftp_client = drop_session_sftp;
  parts.drop_all_sftp_clients = drop_all_session_sftp;
  // Wrapped so that the hook takes the id alone and returns nothing.
  parts.remove_scratch_folders = [](const std::string& id) { remove_session_scratch_folders(id); };
}

}  // namespace tessaline::file_manager
