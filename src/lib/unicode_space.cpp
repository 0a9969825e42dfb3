/*
 * Recognises white space by its UTF-8 bytes and trims it from both ends. Both directions share one
 * table, and the result is a view into the caller's text, valid only as long as that text.
 */
#include "lib/unicode_space.hpp"

namespace tessaline {

namespace {

// Byte length of the white-space character that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (s.size() < n) break;
    // The match must fill the whole tail: for " a" the two-byte tail starts with a space but gives
    // 1, not 2. Text ending in E3 80 80 matches only at three bytes.
    if (unicode_space_len(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::size_t unicode_space_len(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // U+0085 and U+00A0.
  if (s.size() >= 2 && c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
      return 3;                                               // U+2000..200A, U+2028, U+2029, U+202F
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = unicode_space_len(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

}  // namespace tessaline
