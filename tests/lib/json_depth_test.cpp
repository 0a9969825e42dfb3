// The nesting cap over parsed values: checks and reads that never recurse into a value deeper
// than the cap, whatever its depth.
#include "lib/json_depth.hpp"

#include <gtest/gtest.h>

#include "lib/args.hpp"
#include "lib/json_reader.hpp"

namespace tessaline {
namespace {

// Built and dropped level by level: neither recurses.
Json nested_lists(std::size_t levels) {
  Json v = Json::array();
  for (std::size_t i = 1; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(JsonDepth, TextScanCountsOnlyBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::string error;  // empty: within the cap
  };
  const std::string at_cap = std::string(127, '[') + std::string(127, ']');
  const Case cases[] = {
      {at_cap, ""},
      {"[" + at_cap + "]", "recursion limit exceeded at line 1 column 128"},
      {std::string(127, '{'), ""},
      {"\n [" + std::string(127, '{'), "recursion limit exceeded at line 2 column 129"},
      {"\"" + std::string(300, '[') + "\"", ""},
      {"[\"\\\"" + std::string(300, '[') + "\"]", ""},
      {std::string(200'000, ']') + "[", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text_depth_error(c.text), c.error) << c.text.substr(0, 40);
  EXPECT_EQ(json_text_depth_error("[[[", 2), "recursion limit exceeded at line 1 column 3");
}

TEST(JsonDepth, ValueWalkIsBoundedAtAnyDepth) {
  EXPECT_TRUE(json_depth_within(nested_lists(127)));
  EXPECT_FALSE(json_depth_within(nested_lists(128)));
  EXPECT_FALSE(json_depth_within(nested_lists(500'000)));
  Json wide = Json::object();
  wide["a"] = nested_lists(126);
  // "b" is level 2, so a list inside it may be 125 deep.
  wide["b"] = Json::array({1, "x", nested_lists(126)});
  EXPECT_FALSE(json_depth_within(wide));
  wide["b"] = Json::array({1, "x", nested_lists(125)});
  EXPECT_TRUE(json_depth_within(wide));
  EXPECT_TRUE(json_depth_within(Json(3)));
}

TEST(JsonDepth, ArgumentReadsRefuseOverDeepValues) {
  Json value = Json::object();
  value["tunnels"] = nested_lists(200'000);
  value["ok"] = nested_lists(127);
  Args args("cmd_probe", std::move(value));
  auto deep = args.get<Json>("tunnels");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "invalid args `tunnels` for command `cmd_probe`: recursion limit exceeded");
  auto list = args.get<std::vector<Json>>("tunnels");
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error(), "invalid args `tunnels` for command `cmd_probe`: recursion limit exceeded");
  EXPECT_TRUE(args.get<Json>("ok").has_value());
}

TEST(JsonDepth, ValueCursorHoldsTheReadersCap) {
  Json deep = nested_lists(200'000);
  {
    JsonValueCursor c(deep);
    Json out;
    EXPECT_FALSE(c.read_value(out));
    EXPECT_EQ(c.error(), "recursion limit exceeded");
  }
  {
    // Opening levels one by one stops at the same place.
    JsonValueCursor c(deep);
    std::size_t opened = 0;
    bool more = true;
    while (c.begin_array() && c.next_element(more) && more) ++opened;
    EXPECT_EQ(opened, JsonTextReader::kMaxDepth);
    EXPECT_EQ(c.error(), "recursion limit exceeded");
  }
  {
    // Below two open levels a value may still be 125 deep.
    Json v = Json::array({Json::array({nested_lists(125)})});
    JsonValueCursor c(v);
    bool more = true;
    Json out;
    ASSERT_TRUE(c.begin_array() && c.next_element(more) && c.begin_array() && c.next_element(more));
    EXPECT_TRUE(c.read_value(out)) << c.error();
  }
}

}  // namespace
}  // namespace tessaline
