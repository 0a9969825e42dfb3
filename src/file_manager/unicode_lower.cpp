/*
 * Lower-cases a UTF-8 string one code point at a time: the length check accepts or refuses the
 * sequence at the current position, the decoder joins its bits, and the mapped character is
 * encoded again. The decoder validates nothing itself, so the length check has to come first.
 */
#include "file_manager/unicode_lower.hpp"

#include <locale.h>
#include <wctype.h>

#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace {

// The C library's Unicode character tables; "C.UTF-8" is built into the C library itself, so it
// is there whatever locales the machine has installed. Made once, never freed.
locale_t unicode_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t decode(std::string_view s, std::size_t n) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      // Bytes C3 89 give 3 << 6 | 9 = 0xC9, a capital E with acute.
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

constexpr char32_t kCapitalIWithDotAbove = 0x130;
constexpr std::string_view kSmallIWithDotAbove = "i\xCC\x87";

}  // namespace

std::string lowercase_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = unicode_ctype();
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8_char_length(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character right after a broken byte is still read.
      ++i;
      continue;
    }
    const char32_t c = decode(text.substr(i), n);
    i += n;
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c);
    } else if (c == kCapitalIWithDotAbove) {
      // towlower_l returns a single character, so this two-character result needs its own branch.
      out += kSmallIWithDotAbove;
    } else {
      // Without a locale the character passes through unchanged.
      append_utf8(out, loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c);
    }
  }
  return out;
}

}  // namespace tessaline::file_manager
