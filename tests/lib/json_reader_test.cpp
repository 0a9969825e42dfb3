/*
 * Pins down how JSON text is parsed and how a parsed object is walked. A table of texts fixes the
 * exact message and position of syntax failures. The other tests cover which kind a number is
 * stored as, where nesting stops, and the byte order of object members, seen both in encoded text
 * and through JsonValueCursor.
 */
#include "lib/json_reader.hpp"

#include <gtest/gtest.h>

#include "lib/record_readers.hpp"

namespace tessaline {
namespace {

struct TextCase {
  std::string text;
  std::string error;  // empty: must read
};

TEST(JsonTextReader, SyntaxFailuresNameThePosition) {
  const TextCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"x", "expected value at line 1 column 1"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"[] \n\t ", ""},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e3", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"1e-400", ""},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"[\n  1,\n  x]", "expected value at line 3 column 3"},
      {"\"\\ud83d\\ude00 \\u00e9\\n\"", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_json_text(c.text);
    if (c.error.empty()) {
      // error() is asked for only when there is no value, because a successful result holds no
      // error to print.
      EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(JsonTextReader, NumbersKeepTheirKind) {
  auto r = parse_json_text("[0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808, 1.5, 2e3]");
  ASSERT_TRUE(r.has_value()) << r.error();
  const Json& a = *r;
  // is_number_integer() is also true for unsigned numbers, so the check on -0 below rules out a
  // float but does not settle signed or unsigned.
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_EQ(a[2].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_TRUE(a[3].is_number_float());  // one past u64 is held as a float, like any too-wide integer
  // The lowest i64 needs care in a reader: its digits without the sign, 9223372036854775808, are
  // one too many for an i64.
  EXPECT_EQ(a[4].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[5].is_number_float());
  // 2e3 equals the whole number 2000, but the exponent alone makes it a float.
  EXPECT_TRUE(a[6].is_number_float());
}

// Puts inner between depth opening and depth closing brackets; a depth of 2 with no inner gives
// "[[]]".
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(JsonTextReader, NestingStopsAtLevel128) {
  EXPECT_TRUE(parse_json_text(nested(127)).has_value());
  auto deep = parse_json_text(nested(128));
  ASSERT_FALSE(deep.has_value());
  // The failure is reported at the 128th opening bracket itself, before anything inside it or
  // after it is read.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 128");

  // Objects count the same way, mixed with arrays.
  std::string mixed;
  // Each round opens two levels, an object and an array, so 64 rounds reach level 128. Nothing is
  // closed, so the limit has to be noticed before the end of the text is.
  for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
  auto m = parse_json_text(mixed);
  ASSERT_FALSE(m.has_value());
  EXPECT_TRUE(m.error().starts_with("recursion limit exceeded")) << m.error();

  // A huge nesting cannot exhaust the stack.
  std::string bomb(1'000'000, '[');
  EXPECT_TRUE(parse_json_text(bomb).error().starts_with("recursion limit exceeded"));
}

TEST(JsonTextReader, ObjectsInFreeValuesKeepMembersInByteOrder) {
  // Order goes by byte value, so "Z" (0x5A) comes before "z" (0x7A) in the inner object.
  auto r = parse_json_array("[{\"b\":1,\"a\":{\"z\":0,\"Z\":1},\"b\":2}]");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  // Repeated names keep the last value; members come out sorted by name.
  EXPECT_EQ(encode_json((*r)[0]), R"({"a":{"Z":1,"z":0},"b":2})");
}

TEST(JsonValueCursor, VisitsObjectMembersInByteOrder) {
  Json v = Json::parse(R"({"b":1,"a":2,"B":3})");
  JsonValueCursor c(v);
  ASSERT_TRUE(c.begin_object());
  std::vector<std::string> keys;
  // The loop ends either when next_key fails or when it reports through more that no member is
  // left. A key is stored only when neither has happened.
  bool more = true;
  std::string key;
  while (c.next_key(more, key) && more) keys.push_back(key);
  // "B" is 0x42 and "a" is 0x61, so the capital comes first although the text has it last.
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
}

}  // namespace
}  // namespace tessaline
