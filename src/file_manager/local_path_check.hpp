// The transfers' single call point for the local path guard: only its verdict is used, and the
// transfer goes on with the path as it was received.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "file_manager/path_guard.hpp"

namespace tessaline::file_manager {

inline std::expected<void, std::string> check_local_path(std::string_view path, bool allow_missing) {
  auto guarded = guard_path(path, allow_missing);
  if (!guarded) return std::unexpected(guarded.error());
  return {};
}

}  // namespace tessaline::file_manager
