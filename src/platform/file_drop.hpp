// Files dragged from the desktop onto the window. The shell takes such drags itself instead of
// handing them to the page as its own drag events, and raises one event when the user lets go
// over the window; a drag that only passes over the window, or leaves it again, raises nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaline::platform {

// Payload: {"paths": [local paths, in the order the desktop gave them], "position": {"x", "y"}},
// the position in the page's coordinates (CSS pixels from the top left of the view).
inline constexpr const char* kFileDropEvent = "window-file-drop";

struct DropPosition {
  double x = 0;
  double y = 0;
};

std::string file_drop_payload(const std::vector<std::string>& paths, DropPosition position);

// One drag of files over the window, from its first motion to its end. The desktop reports a
// release as a drop and only then hands over the files, so the event is due when the files
// arrive after a drop, with the drop's position.
class FileDropTracker {
 public:
  void motion(DropPosition position);
  // The drag left the window, or was released (the toolkit reports a leave before the drop).
  void leave();
  void drop(DropPosition position);
  // The dragged files arrived: the event payload when they belong to a drop that holds at least
  // one path, none otherwise (data asked for while passing over, or an empty drop). Ends the drag.
  std::optional<std::string> files_received(const std::vector<std::string>& paths);
  bool dragging() const { return over_ || dropped_.has_value(); }

 private:
  bool over_ = false;
  std::optional<DropPosition> dropped_;
};

}  // namespace tessaline::platform
