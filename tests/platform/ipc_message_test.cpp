// The command envelope shared by the window and the bridge: its shape and its nesting cap.
#include "platform/ipc_message.hpp"

#include <gtest/gtest.h>

namespace tessaline::platform {
namespace {

constexpr const char* kMalformed = "IPC message must be {\"cmd\": NAME, \"args\": {...}}";

std::string lists(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string objects(std::size_t levels) {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(levels, '}');
  return s;
}

TEST(IpcMessage, ArgumentsNestUpToTheReadersCap) {
  const std::string prefix = R"({"cmd":"get_servers","args":)";
  // The 128th level of the arguments is the first refused; the position names its bracket.
  const std::string refused = "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 128);
  const std::string refused_object =
      "recursion limit exceeded at line 1 column " + std::to_string(prefix.size() + 127 * 5 + 1);
  struct Case {
    std::string args;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {lists(127), ""},
      {lists(128), refused},
      {objects(127), ""},
      {objects(128), refused_object},
      {lists(131'250), refused},
  };
  for (const auto& c : cases) {
    auto m = parse_ipc_message(prefix + c.args + "}");
    if (c.error.empty()) {
      ASSERT_TRUE(m.has_value()) << m.error();
      EXPECT_EQ(m->command, "get_servers");
      EXPECT_EQ(m->args.dump(), c.args);
    } else {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error(), c.error);
    }
  }
  // Brackets inside strings are text, not levels.
  auto text = parse_ipc_message(prefix + "\"" + std::string(500, '[') + "\\\"{\"}");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(text->args.get<std::string>(), std::string(500, '[') + "\"{");
}

TEST(IpcMessage, ShapeRefusalsAndDefaults) {
  for (const char* bad : {"", "[]", "{}", R"({"cmd":1})", R"({"args":{}})", "{\"cmd\":\"x\"", "nul"}) {
    auto m = parse_ipc_message(bad);
    ASSERT_FALSE(m.has_value()) << bad;
    EXPECT_EQ(m.error(), kMalformed) << bad;
  }
  auto m = parse_ipc_message(R"({"cmd":"app_info"})");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->args, Json::object());
  // A text too deep to be an envelope at all is refused for its depth.
  auto deep = parse_ipc_message(lists(200));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
}

}  // namespace
}  // namespace tessaline::platform
