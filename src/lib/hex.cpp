/*
 * Converts bytes to hexadecimal text, high digit first, and back, stopping at the first bad
 * character.
 */
#include "lib/hex.hpp"

namespace tessaline {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
  // Checked before any digit, so "abz" reports the odd length, not the 'z'; it also keeps i / 2
  // within `out`.
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    int n = nibble(text[i]);
    if (n < 0)
      return std::unexpected("Invalid character '" + std::string(1, text[i]) + "' at position " + std::to_string(i));
    // For "a7", i = 0 stores 0xA0 and i = 1 adds the low digit, giving 0xA7.
    out[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? n << 4 : out[i / 2] | n);
  }
  return out;
}

}  // namespace tessaline
