#include "platform/file_drop.hpp"

#include <gtest/gtest.h>

namespace tessaline::platform {
namespace {

// Replays what the toolkit reports during one drag: m = motion, l = leave, d = drop at the
// position, r = the files arrive.
struct Step {
  char kind;
  DropPosition at{};
};

TEST(FileDropTracker, RaisesTheEventOnlyForFilesThatArriveAfterADrop) {
  const std::vector<std::string> files = {"/home/u/a.txt", "/home/u/b c"};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> paths;
    std::optional<std::string> payload;
  };
  const std::string dropped_at_40_25 = R"({"paths":["/home/u/a.txt","/home/u/b c"],"position":{"x":40.0,"y":25.0}})";
  const Case cases[] = {
      {"passes over and leaves", {{'m', {5, 5}}, {'m', {40, 25}}, {'l'}}, files, std::nullopt},
      {"files offered while passing over", {{'m', {5, 5}}, {'r'}}, files, std::nullopt},
      {"released over the window", {{'m', {5, 5}}, {'l'}, {'d', {40, 25}}, {'r'}}, files, dropped_at_40_25},
      {"dropped without motion first", {{'d', {40, 25}}, {'r'}}, files, dropped_at_40_25},
      {"dropped with nothing to hand over", {{'m', {1, 1}}, {'d', {40, 25}}, {'r'}}, {}, std::nullopt},
      {"one drop, files handed over twice", {{'d', {40, 25}}, {'r'}, {'r'}}, files, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileDropTracker t;
    std::optional<std::string> last;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case 'm':
          t.motion(s.at);
          break;
        case 'l':
          t.leave();
          break;
        case 'd':
          t.drop(s.at);
          break;
        case 'r':
          last = t.files_received(c.paths);
          break;
      }
    }
    EXPECT_EQ(last, c.payload);
    EXPECT_FALSE(t.dragging());
  }
}

}  // namespace
}  // namespace tessaline::platform
