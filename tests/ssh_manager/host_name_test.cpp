/*
 * Runs a table of host names through the yes-or-no check and the one that returns an error, and
 * requires both to agree on every entry. A second test fixes the wording of that error, including
 * how unprintable bytes and very long names are shown.
 */
#include "ssh_manager/host_name.hpp"

#include <gtest/gtest.h>

namespace tessaline::test {
namespace {

using namespace std::string_literals;

TEST(HostName, AcceptsDnsNamesAndAddressLiteralsOnly) {
  struct Case {
    std::string host;
    bool valid;
  };
  // A DNS label may have at most 63 characters, so this one is accepted, and the same label with
  // one more "a" is refused.
  const std::string label63(63, 'a');
  // Entries with a NUL need the s suffix: built from a plain literal, "example.com\0" would end at
  // the NUL and be tested as the valid "example.com". The split literal near the end stops the hex
  // escape from taking in the "c" that follows it.
  const std::vector<Case> cases{
      {"example.com", true},
      {"localhost", true},
      {"example.com.", true},  // one trailing dot: the root
      {"my_host.internal", true},
      {"_ssh.example", true},
      {"web-01.EXAMPLE.org", true},
      {"xn--bcher-kva.example", true},
      {"10.0.0.5a", true},
      {label63 + ".example", true},
      {"127.0.0.1", true},
      {"255.255.255.255", true},
      {"::1", true},
      {"[::1]", true},
      {"2001:db8::8a2e:370:7334", true},
      {"[2001:db8::1]", true},
      {"::ffff:192.0.2.1", true},
      {"fe80::1%eth0", true},
      {"", false},
      {".", false},
      {"example..com", false},
      {".example.com", false},
      {"example.com..", false},
      {label63 + "a.example", false},
      {"-leading.example", false},
      {"trailing-.example", false},
      {"host name", false},
      {" example.com", false},
      {"example.com ", false},
      {"example.com\r", false},
      {"example.com\n", false},
      {"exa\tmple.com", false},
      {"example.com\0"s, false},
      {"::1\0x"s, false},
      {"user@example.com", false},
      {"example.com/path", false},
      {"example.com:22", false},
      {"127.0.0.1:22", false},
      {"1.2.3.999", false},
      {"10.1", false},
      {"1.2.3.4.", false},
      {"[example.com]", false},
      {"[::1", false},
      {"::1]", false},
      {"[]", false},
      {"fe80::1%", false},
      {"fe80::1%eth0 x", false},
      {"b\xc3\xbc"
       "cher.example",
       false},
      {"evil.example:22 HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET http://internal/ HTTP/1.1\r\nHost: internal", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ssh::is_valid_host_name(c.host), c.valid) << '"' << c.host << '"';
    EXPECT_EQ(ssh::check_host_name(c.host).has_value(), c.valid) << '"' << c.host << '"';
  }
  // 253 characters is the longest name; 254 only with the trailing dot.
  std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253. The last label
  // stays below its own limit, so the extra "b" further down breaks only the total length.
  ASSERT_EQ(longest.size(), 253u);
  EXPECT_TRUE(ssh::is_valid_host_name(longest));
  EXPECT_TRUE(ssh::is_valid_host_name(longest + "."));
  EXPECT_FALSE(ssh::is_valid_host_name(longest + "b"));
}

TEST(HostName, TheRefusalQuotesTheNameWithItsControlCharactersEscaped) {
  // Carriage return, newline and tab get their short escapes, and quote and backslash are escaped
  // too. Other control characters and each byte outside ASCII become \x and two hex digits.
  EXPECT_EQ(ssh::check_host_name("a b\r\n\t\"\\\0\x7f\xc3\xbc"s).error(),
            R"(Invalid host name: "a b\r\n\t\"\\\x00\x7f\xc3\xbc")");
  EXPECT_EQ(ssh::check_host_name("").error(), R"(Invalid host name: "")");
  // The name has 152 characters and is invalid only because of the space. The message keeps the
  // first 100 and puts the dots after the closing quote, so they cannot be taken for part of the
  // name.
  const std::string long_name = std::string(150, 'x') + " y";
  EXPECT_EQ(ssh::check_host_name(long_name).error(), "Invalid host name: \"" + std::string(100, 'x') + "\"...");
}

}  // namespace
}  // namespace tessaline::test
