// The sessions' working lists of tunnels have one owner: only tunnel/working_list.cpp takes their
// lock. Every other file of the program goes through that file's functions or, below tunnel/,
// through the session code's hooks. A file reaches the lists through the tunnel state's
// `working_lists` member (or by locking one of its maps), which is what the scan looks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {
namespace {

const std::regex kReachesTheLists(R"((\.|->)\s*working_lists\b|\b(lists|from_another_member)\s*->\s*(try_)?lock\b)");

// Line by line, and only lines that name the member or a lock: the expression alone over whole
// files would take seconds.
bool reaches_the_lists(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bool candidate = line.find("working_lists") != std::string::npos || line.find("lock") != std::string::npos;
    if (candidate && std::regex_search(line, kReachesTheLists)) return true;
  }
  return false;
}

// The program's sources under `root` (src/ and app/) that reach the lists, relative to `root`.
std::vector<std::string> files_reaching_the_lists(const fs::path& root) {
  std::vector<std::string> found;
  for (const char* folder : {"src", "app"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      if (reaches_the_lists(read_text(entry.path()))) found.push_back(fs::relative(entry.path(), root).string());
    }
  }
  std::ranges::sort(found);
  return found;
}

TEST(WorkingListOwner, OnlyItsOwnFileTakesTheListsLock) {
  EXPECT_EQ(files_reaching_the_lists(TESSALINE_SOURCE_DIR), std::vector<std::string>{"src/tunnel/working_list.cpp"})
      << "lock the working lists only in src/tunnel/working_list.cpp; elsewhere call its functions";
}

// The scan sees each way in; the state's registration and the owner's functions are none.
TEST(WorkingListOwner, TheScanSeesEachWayToTheLists) {
  for (const char* text : {
           "auto lists = app.state<tunnel::RunningTunnels>()->working_lists.lists;",
           "WorkingLists& w = running.working_lists;",
           "map_erase(state-> working_lists.from_another_member, id)",
           "auto m = co_await state.lists->lock();",
           "auto marks = lists_of(app).from_another_member->try_lock();",
       }) {
    EXPECT_TRUE(reaches_the_lists(text)) << text;
  }
  for (const char* text : {
           "reg.manage(std::make_shared<tunnel::RunningTunnels>(ex));",
           "auto list = co_await working_list_of(app, id);",
           "co_await ssh::drop_all_working_lists(app);",
           "auto m = co_await state->sessions->lock();",
       }) {
    EXPECT_FALSE(reaches_the_lists(text)) << text;
  }
}

}  // namespace
}  // namespace tessaline::test
