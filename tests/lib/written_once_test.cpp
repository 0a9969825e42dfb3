// Texts that every caller takes from one home: the source tree spells each of them only there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace tessaline {
namespace {

namespace fs = std::filesystem;

// Whether a line of code (not a comment line) in `path` holds `text`.
bool code_spells(const fs::path& path, const std::string& text) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, 2, "//") == 0) continue;
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// The C++ files below src/ and app/ whose code spells `text`, relative to the source folder.
std::set<std::string> files_spelling(const std::string& text) {
  const fs::path root(TESSALINE_SOURCE_DIR);
  std::set<std::string> found;
  for (const char* top : {"src", "app"}) {
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      if (code_spells(e.path(), text)) found.insert(fs::relative(e.path(), root).string());
    }
  }
  return found;
}

TEST(WrittenOnce, EachSharedTextHasOneHome) {
  struct Case {
    std::string text;
    std::set<std::string> homes;
  };
  const Case cases[] = {
      // The lookup's answer; a closed connection's own error says the same.
      {"\"Session not connected\"", {"src/ssh_manager/session_access.hpp", "src/ssh_manager/connection_core.hpp"}},
      {"\"background task failed\"", {"src/lib/runtime.hpp"}},
      {"__DOCK_EXIT:", {"src/docker/docker_runner.hpp"}},
      {"__TSL_EXITCODE:", {"src/ssh_manager/remote_exec.hpp"}},
  };
  for (const auto& c : cases) EXPECT_EQ(files_spelling(c.text), c.homes) << c.text;
}

}  // namespace
}  // namespace tessaline
