/*
 * Checks that stored JSON lists are read as strings or as free values, and that a wrong element is
 * refused.
 */
#include "lib/record_readers.hpp"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(StoredLists, StringListsAndFreeValues) {
  EXPECT_EQ(parse_string_list(R"(["cpu","mem"])").value(), (std::vector<std::string>{"cpu", "mem"}));
  // The position is that of the offending element: the 1 is the eighth character of the text.
  EXPECT_EQ(parse_string_list(R"(["cpu",1])").error(),
            "invalid type: integer `1`, expected a string at line 1 column 8");
  EXPECT_EQ(parse_json_array(R"(["x",{"a":[1,null]},3.5])").value().size(), 3u);
}

}  // namespace
}  // namespace tessaline
