/*
 * Lower-cases a name one code point at a time: ASCII by arithmetic, longer sequences by decoding,
 * mapping through the C library and encoding again. An invalid byte is copied alone, so conversion
 * resumes right after it.
 */
#include "file_manager/name_order.hpp"

#include <locale.h>
#include <wctype.h>

#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace {

// Created once, on first use, and kept for the life of the process. Null when the system lacks the
// locale; then only ASCII letters are lowered.
locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string lower_case_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t n = utf8_sequence_length(name.substr(i));
    if (n == 0) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte gives its low bits, later bytes six each: C3 89 becomes 3, then (3 << 6) | 9 =
    // 0xC9, which lowers to 0xE9.
    char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    if (loc) cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    append_utf8(out, cp);
    i += n;
  }
  return out;
}

}  // namespace tessaline::file_manager
