// Lower-case hexadecimal text of bytes, and its reader.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

std::string hex_encode(std::span<const std::uint8_t> bytes);
// Accepts either case; failures are "Odd number of digits" and "Invalid character 'g' at position 3".
std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

}  // namespace tessaline
