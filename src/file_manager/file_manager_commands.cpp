#include "file_manager/file_commands.hpp"
#include "file_manager/file_manager.hpp"
#include "file_manager/remote_copies.hpp"

namespace tessaline::file_manager {

void register_commands(CommandTable& t) {
  register_local_file_commands(t);
  register_folder_picker_commands(t);
  register_remote_copy_commands(t);
}

}  // namespace tessaline::file_manager
