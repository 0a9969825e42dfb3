// Small text readers shared by the two host importers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/unicode_space.hpp"

namespace tessaline::inventory {

// The port of a host that an imported file names without one.
inline constexpr std::uint16_t kDefaultSshPort = 22;

// Lines cut at LF; a CR right before the LF goes with it.
std::vector<std::string_view> split_lines(std::string_view text);
// Words between runs of Unicode white space.
std::vector<std::string_view> split_unicode_words(std::string_view text);
std::string ascii_lower(std::string_view s);
// An optional "+" then decimal digits only, at most 65535.
std::optional<std::uint16_t> parse_decimal_u16(std::string_view s);

}  // namespace tessaline::inventory
