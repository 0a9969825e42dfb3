/*
 * Cuts a path at its slashes without copying: "/a//b/" gives "a" and "b", while "" and "/" give an
 * empty list.
 */
#include "file_manager/path_segments.hpp"

namespace tessaline::file_manager {

std::vector<std::string_view> collect_path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) out.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

}  // namespace tessaline::file_manager
