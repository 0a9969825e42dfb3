#include "platform/file_drop.hpp"

#include <utility>

#include "lib/json_value.hpp"

namespace tessaline::platform {

std::string file_drop_payload(const std::vector<std::string>& paths, DropPosition position) {
  return encode_json(Json{{"paths", paths}, {"position", {{"x", position.x}, {"y", position.y}}}});
}

void FileDropTracker::motion(DropPosition) { over_ = true; }

void FileDropTracker::leave() { over_ = false; }

void FileDropTracker::drop(DropPosition position) {
  over_ = false;
  dropped_ = position;
}

std::optional<std::string> FileDropTracker::files_received(const std::vector<std::string>& paths) {
  std::optional<DropPosition> at = std::exchange(dropped_, std::nullopt);
  over_ = false;
  if (!at || paths.empty()) return std::nullopt;
  return file_drop_payload(paths, *at);
}

}  // namespace tessaline::platform
