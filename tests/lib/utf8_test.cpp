/*
 * Checks that lossy_utf8_per_subpart keeps valid UTF-8 and replaces broken input piece by piece.
 */
#include "lib/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tessaline {
namespace {

TEST(LossyUtf8, EachMaximalSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  // The count depends on where a sequence breaks. F0 9F 98 is a valid start cut short and gives
  // one replacement, but A0 can never follow ED, so ED A0 80 gives three.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      // A cut three-byte character is one maximal subpart.
      {"a\xE2\x82", "a" + r},
      {"\xE2\x82"
       "b",
       r + "b"},
      {"\xC0\xAF", r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF0\x9F\x98", r},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(lossy_utf8_per_subpart(in), want);
}

}  // namespace
}  // namespace tessaline
