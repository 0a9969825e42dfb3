#include "platform/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tessaline::platform {
namespace {

std::filesystem::path fresh_dir(const char* name) {
  auto d = std::filesystem::temp_directory_path() / (std::string("tessaline-ws-") + name + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

TEST(WindowState, RoundTripKeepsEveryFieldInOrder) {
  auto dir = fresh_dir("rt");
  WindowStates s{{"main", WindowState{1200, 800, -5, 40, 10, 20, true, true, false, false}}};
  ASSERT_TRUE(save_window_states(dir, s));
  EXPECT_EQ(load_window_states(dir), s);
  std::ifstream in(dir / ".window-state.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text,
            "{\n  \"main\": {\n    \"width\": 1200,\n    \"height\": 800,\n    \"x\": -5,\n    \"y\": 40,\n"
            "    \"prev_x\": 10,\n    \"prev_y\": 20,\n    \"maximized\": true,\n    \"visible\": true,\n"
            "    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}");
  std::filesystem::remove_all(dir);
}

TEST(WindowState, DamagedFilesGiveNoSavedState) {
  for (std::string text : {"", "{", "[]", "null", R"({"main": {"width": "wide"}})", R"({"main": 5})",
                           R"({"main": {"width": 10}})"}) {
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
