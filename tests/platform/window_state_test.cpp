/*
 * Saves window states into a folder made for the test, then checks the result through the loader,
 * as raw text and as file modes. Damaged input goes straight to the decoder as strings, so one bad
 * entry can be tried beside a good one without touching the disk.
 */
#include "platform/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/umask_guard.hpp"

namespace tessaline::platform {
namespace {

// The process id keeps parallel runs apart and the name keeps tests apart. A leftover under the
// same id is removed first, so the folder starts empty.
std::filesystem::path fresh_dir(const char* name) {
  auto d = std::filesystem::temp_directory_path() / (std::string("tessaline-ws-") + name + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

TEST(WindowState, RoundTripKeepsEveryFieldInOrder) {
  auto dir = fresh_dir("rt");
  // Values go in by position. The six numbers all differ, so two swapped ones would show, and -5
  // checks that the sign survives.
  WindowStates s{{"main", WindowState{1200, 800, -5, 40, 10, 20, true, true, false, false}}};
  ASSERT_TRUE(save_window_states(dir, s));
  EXPECT_EQ(load_window_states(dir), s);
  std::ifstream in(dir / ".window-state.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The round trip alone would still pass if writer and reader shared a mistake, so key order,
  // indentation and the missing final newline are pinned here.
  EXPECT_EQ(text,
            "{\n  \"main\": {\n    \"width\": 1200,\n    \"height\": 800,\n    \"x\": -5,\n    \"y\": 40,\n"
            "    \"prev_x\": 10,\n    \"prev_y\": 20,\n    \"maximized\": true,\n    \"visible\": true,\n"
            "    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}");
  std::filesystem::remove_all(dir);
}

TEST(WindowState, FolderAndFileArePrivateWhateverTheUmask) {
  using test::mode_of;
  auto base = fresh_dir("modes");
  // With a umask of 0 nothing is masked off, so 0700 and 0600 below must come from the saving code
  // itself.
  test::UmaskGuard open_umask(0);
  WindowStates s{{"main", WindowState{900, 650, 0, 0, 0, 0, false, true, false, false}}};
  // A data folder made anew, with a missing parent; then one left open by an earlier version.
  auto made = base / "share" / "tessaline";
  ASSERT_TRUE(save_window_states(made, s));
  EXPECT_EQ(mode_of(base / "share"), 0700u);
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(mode_of(made / kWindowStateFile), 0600u);
  auto loose = base / "loose";
  std::filesystem::create_directory(loose);
  ASSERT_EQ(mode_of(loose), 0777u);
  std::ofstream(loose / kWindowStateFile) << "{}";
  ASSERT_EQ(mode_of(loose / kWindowStateFile), 0666u);
  ASSERT_TRUE(save_window_states(loose, s));
  EXPECT_EQ(mode_of(loose), 0700u);
  EXPECT_EQ(mode_of(loose / kWindowStateFile), 0600u);
  EXPECT_EQ(load_window_states(loose), s);
  std::filesystem::remove_all(base);
}

TEST(WindowState, DamagedFilesGiveNoSavedState) {
  for (std::string text : {"", "{", "[]", "null", R"({"main": {"width": "wide"}})", R"({"main": 5})",
                           R"({"main": {"width": 10}})"}) {
    // The last sample has a valid width but no other field: an incomplete entry is dropped, not
    // filled with defaults.
    EXPECT_TRUE(decode_window_states(text).empty()) << text;
  }
  // A good entry next to a damaged one survives.
  auto s = decode_window_states(R"({"bad": 1, "main": {"width": 900, "height": 650, "x": 0, "y": 0, "prev_x": 0,
    "prev_y": 0, "maximized": false, "visible": true, "decorated": false, "fullscreen": false}})");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s["main"].width, 900u);
  EXPECT_TRUE(load_window_states("/nonexistent/dir").empty());
}

}  // namespace
}  // namespace tessaline::platform
