/*
 * Checks the readers that turn one named argument of a command into a list of bytes, ids, strings
 * or free JSON values. The cases build an Args from JSON text, then look at the list or at the
 * exact error. A missing key is worded differently from a null one.
 */
#include "lib/command_helpers.hpp"

#include <gtest/gtest.h>

#include "test_support/record_args.hpp"

namespace tessaline {
namespace {

using test::invalid_args;

TEST(ListArgs, TypesRangesAndAbsence) {
  auto call = [](std::string_view json) { return Args("cmd", Json::parse(json)); };
  EXPECT_EQ(parse_byte_list_arg(call(R"({"data":[0,255,10]})"), "data").value(),
            (std::vector<std::uint8_t>{0, 255, 10}));
  // One bad element refuses the whole list: 1 fits a u8, but 256 is one past its top of 255.
  EXPECT_EQ(parse_byte_list_arg(call(R"({"data":[1,256]})"), "data").error(),
            invalid_args("data", "cmd", "invalid value: integer `256`, expected u8"));
  EXPECT_EQ(parse_byte_list_arg(call(R"({"data":[-1]})"), "data").error(),
            invalid_args("data", "cmd", "invalid value: integer `-1`, expected u8"));
  // A fraction is the wrong type, while 256 and -1 are integers out of range, so the text says
  // "invalid type" and not "invalid value".
  EXPECT_EQ(parse_byte_list_arg(call(R"({"data":[1.5]})"), "data").error(),
            invalid_args("data", "cmd", "invalid type: floating point `1.5`, expected u8"));
  // Both ends of the i32 range are accepted; the next case goes one past the upper end.
  EXPECT_EQ(parse_id_list_arg(call(R"({"ids":[2147483647,-2147483648]})"), "ids").value().size(), 2u);
  EXPECT_EQ(parse_id_list_arg(call(R"({"ids":[2147483648]})"), "ids").error(),
            invalid_args("ids", "cmd", "invalid value: integer `2147483648`, expected i32"));
  // An empty list is a valid value, whereas null does not count as one.
  EXPECT_TRUE(parse_string_list_arg(call(R"({"metrics":[]})"), "metrics").value().empty());
  EXPECT_EQ(parse_string_list_arg(call(R"({"metrics":null})"), "metrics").error(),
            invalid_args("metrics", "cmd", "invalid type: null, expected a sequence"));
  EXPECT_EQ(parse_json_list_arg(call(R"({})"), "tunnels").error(),
            invalid_args("tunnels", "cmd", "command cmd missing required key tunnels"));
  // Elements of different kinds may share the list. Encoding it again puts "a" before "b",
  // whatever order the text had.
  EXPECT_EQ(encode_json(Json(parse_json_list_arg(call(R"({"tunnels":[{"b":1,"a":2},3]})"), "tunnels").value())),
            R"([{"a":2,"b":1},3])");
}

}  // namespace
}  // namespace tessaline
