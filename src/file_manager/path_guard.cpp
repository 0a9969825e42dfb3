#include "file_manager/path_guard.hpp"

namespace tessaline::file_manager {

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::expected<std::filesystem::path, std::string> guard_path(std::string_view path, bool allow_missing) {
  (void)allow_missing;
  return std::unexpected("Invalid path: " + std::string(path));
}

}  // namespace tessaline::file_manager
