// Choosing a local folder in the desktop's own folder dialog. The chosen path goes back as the
// dialog gives it: the commands that later use it pass it through the path guard themselves.
#include <string>

#include "file_manager/file_commands.hpp"
#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace {

// The local pane's browse button and the download target of a batch without a local folder.
constexpr const char* kLocalFolderTitle = "Choose Local Directory";

CommandResult chosen_folder(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return ok_null();  // cancelled or closed
  return ok_json(lossy_utf8_per_byte(folder->native()));
}

// The dialog blocks its caller until it closes; both run on the blocking pool, never on a runtime
// thread.
CommandResult select_local_folder(App& app, const Args&) {
  return chosen_folder(app.platform().pick_folder(kLocalFolderTitle));
}

// The mirror dialog's folder field: a dialog without a title of its own.
CommandResult pick_local_directory(App& app, const Args&) { return chosen_folder(app.platform().pick_folder("")); }

}  // namespace

void register_folder_picker_commands(CommandTable& t) {
  t.add_spawned("select_local_folder", on_blocking_pool<select_local_folder>);
  t.add_spawned("pick_local_directory", on_blocking_pool<pick_local_directory>);
}

}  // namespace tessaline::file_manager
