// Checking UTF-8 byte sequences: text from disks and servers is not always valid UTF-8, and JSON
// out of this program always is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline {

inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";  // U+FFFD

enum class Utf8StepKind { Char, Invalid, Incomplete };

struct Utf8Step {
  Utf8StepKind kind = Utf8StepKind::Char;
  std::size_t length = 0;  // bytes the step covers
};

// Classifies the start of non-empty `bytes`: a whole character, an ill-formed sequence (its
// maximal subpart: the lead byte and the continuation bytes that still fitted it), or the first
// bytes of a character that runs past the end.
inline Utf8Step utf8_step(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return {Utf8StepKind::Char, 1};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {Utf8StepKind::Invalid, 1};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i == bytes.size()) return {Utf8StepKind::Incomplete, i};
    const unsigned char first_lo = i == 1 ? lo : 0x80;
    const unsigned char first_hi = i == 1 ? hi : 0xBF;
    if (at(i) < first_lo || at(i) > first_hi) return {Utf8StepKind::Invalid, i};
  }
  return {Utf8StepKind::Char, need};
}

// Length of the well-formed multi-byte UTF-8 sequence at the start of `s` (2 to 4), or 0 when
// there is none there (an ASCII byte included).
inline std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  const Utf8Step step = utf8_step(s);
  return step.kind == Utf8StepKind::Char && step.length > 1 ? step.length : 0;
}

// Appends code point `c` (at most U+10FFFF) in UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One character's length at the start of non-empty `s`: an ASCII byte or a well-formed
// multi-byte sequence; 0 when broken.
inline std::size_t utf8_char_length(std::string_view s) {
  if (static_cast<unsigned char>(s[0]) < 0x80) return 1;
  return utf8_sequence_length(s);
}

inline bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_char_length(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Each maximal subpart of an ill-formed or cut-off sequence becomes one U+FFFD, so a character cut
// short shows as one replacement, not several.
inline std::string lossy_utf8_per_subpart(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes.substr(i));
    if (step.kind == Utf8StepKind::Char) {
      out.append(bytes.substr(i, step.length));
    } else {
      out.append(kUtf8Replacement);
    }
    i += step.length;
  }
  return out;
}

// Each byte that does not start a well-formed sequence becomes one U+FFFD.
inline std::string lossy_utf8_per_byte(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_char_length(s.substr(i));
    if (n == 0) {
      out += kUtf8Replacement;
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return out;
}

// `s` without ASCII white space (space, tab, CR, LF, VT, FF) at either end.
inline std::string_view trim_ascii_space(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace tessaline
