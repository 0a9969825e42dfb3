/*
 * Checks encode_base64, append_base64 and decode_base64 against known texts, then against each
 * other on large inputs. The first test runs one table through both input types and both padding
 * choices, and feeds the padded text back to the decoder. The second covers what the decoder
 * refuses and which blanks it skips on request. The last compares a decoded copy with its source
 * at sizes of several MiB, where work done in slices has to join up without a gap.
 */
#include "lib/base64.hpp"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Each char converts modulo 256, so "\xfb" becomes 251 even where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesTheStandardVectorsWithAndWithoutPadding) {
  struct Case {
    std::string_view plain;
    std::string_view padded;
    std::string_view unpadded;
  };
  // RFC 4648 section 10, and the two characters past the letters and digits.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "+/8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padded);
    EXPECT_EQ(encode_base64(c.plain), c.padded);
    EXPECT_EQ(encode_base64(bytes_of(c.plain)), c.padded);
    EXPECT_EQ(encode_base64(c.plain, Base64Padding::kOmit), c.unpadded);
    EXPECT_EQ(decode_base64(c.padded), bytes_of(c.plain));
    EXPECT_EQ(decode_base64(c.padded, Base64Spaces::kSkip), bytes_of(c.plain));
  }
  std::string out = "\"";
  // The quote already in out must survive: append_base64 adds to the string instead of replacing
  // it, and pads by default.
  append_base64(out, bytes_of("foob"));
  EXPECT_EQ(out, "\"Zm9vYg==");
}

TEST(Base64, DecodesOnlyWholePaddedGroupsOfTheStandardAlphabet) {
  struct Case {
    std::string_view text;
    Base64Spaces spaces;
    // nullopt means the decoder must refuse the text. That differs from "", a successful decode to
    // no bytes, which is what a text of skipped blanks gives.
    std::optional<std::string_view> plain;
  };
  const auto refuse = Base64Spaces::kRefuse;
  const auto skip = Base64Spaces::kSkip;
  const Case cases[] = {
      {"Zg", refuse, std::nullopt},  // padding is required
      {"Zm8", refuse, std::nullopt},      {"Zg=", refuse, std::nullopt},
      {"Zg===", refuse, std::nullopt},    {"Z===", refuse, std::nullopt},
      {"====", refuse, std::nullopt},     {"Zg=A", refuse, std::nullopt},  // "=" only at the end
      {"Zm=vYmFy", refuse, std::nullopt}, {"Zg==Zm8=", refuse, std::nullopt},
      {"Zm9-", refuse, std::nullopt},  // the URL-safe alphabet is not this one
      {"Zm9_", refuse, std::nullopt},     {"Zm9v\xc3\xa9Zg", refuse, std::nullopt},
      {"Zm9v\n", refuse, std::nullopt},  // no blanks unless asked
      {" Zm9v", refuse, std::nullopt},    {"Zm9v YmFy", refuse, std::nullopt},
      {"Zm9v\r\nYmFy\n", skip, "foobar"}, {" Zm 9v\tYg= =", skip, "foob"},
      {"Zm9v\vYmF", skip, std::nullopt},  // only space, tab, CR and LF are skipped
      {"Zm8 ", skip, std::nullopt},       {" \r\n", skip, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto got = decode_base64(c.text, c.spaces);
    if (!c.plain) {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, bytes_of(*c.plain));
    }
  }
}

TEST(Base64, RoundTripsInputsLongerThanOneOpenSslSlice) {
  // Both directions hand OpenSSL a few MiB at a time; these sizes cross a slice edge.
  for (std::size_t n : {std::size_t{3} << 20, (std::size_t{3} << 20) + 1, (std::size_t{5} << 20) + 2}) {
    std::vector<std::uint8_t> data(n);
    // i * 131 alone would repeat every 256 bytes. Adding i >> 9 raises the pattern by one every
    // 512 bytes and stretches the repeat to 128 KiB, so a small shift in the joined output shows.
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    std::string text = encode_base64(data);
    // Every started group of three bytes takes four characters: 3 MiB + 1 is 3145729 bytes, which
    // makes 1048577 groups and 4194308 characters.
    ASSERT_EQ(text.size(), 4 * ((n + 2) / 3));
    // The first six bytes are 0, 131, 6, 137, 12 and 143, as the product wraps at 256. The first
    // three give AIMG and the next three iQyP.
    EXPECT_EQ(text.substr(0, 8), "AIMGiQyP");
    auto back = decode_base64(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == data);
  }
}

}  // namespace
}  // namespace tessaline
