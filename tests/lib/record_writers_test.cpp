#include "lib/record_writers.hpp"

#include <gtest/gtest.h>

#include "lib/response_encoders.hpp"

namespace tessaline {
namespace {

TEST(RecordWriters, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"q\"b\\t\tn\nr\rf\fb\bx", R"("q\"b\\t\tn\nr\rf\fb\bx")"},
      {std::string("\x01\x1f\x7f/", 4), "\"\\u0001\\u001f\x7f/\""},
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"Grüße 日本 😀", "\"Grüße 日本 😀\""},
      // Bytes that are not UTF-8 are replaced, so the output stays valid JSON.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xe6\x97", "\"\xEF\xBF\xBD\""},                              // a truncated sequence is one replacement
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // an overlong form
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    append_json_string(out, in);
    EXPECT_EQ(out, want);
    EXPECT_NO_THROW({ [[maybe_unused]] auto parsed = Json::parse(out); }) << out;
  }
}

TEST(ResponseEncoders, ListsAndRows) {
  EXPECT_EQ(encode_string_list_response({"a", "b\""}).value(), R"(["a","b\""])");
  // Generic rows go out with their keys in ascending byte order, whatever order they were built in.
  Json row;
  row["id"] = 1;
  row["host"] = "h";
  row["autostart"] = false;
  row["auth_type"] = "password";
  row["bad"] = std::string("\xff");
  EXPECT_EQ(encode_json_list_response({row, Json::object()}).value(),
            "[{\"auth_type\":\"password\",\"autostart\":false,\"bad\":\"\xEF\xBF\xBD\",\"host\":\"h\",\"id\":1},{}]");
}

}  // namespace
}  // namespace tessaline
