// What this test process holds right now, read from /proc: for tests that check that work which
// ended let go of its threads.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tessaline::test {

inline std::size_t own_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace tessaline::test
