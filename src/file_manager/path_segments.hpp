// Splitting a remote path into its folder names.
#pragma once

#include <string_view>
#include <vector>

namespace tessaline::file_manager {

// The non-empty pieces between "/" characters, in order; the views point into `path`.
std::vector<std::string_view> collect_path_segments(std::string_view path);

}  // namespace tessaline::file_manager
