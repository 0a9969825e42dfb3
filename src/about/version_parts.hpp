// Splitting a release version into its numbers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaline::about {

// "1.10.3" -> {1, 10, 3}. A piece that is not an optional "+" followed by decimal digits fitting
// 64 bits counts as 0; the result always has at least one element.
std::vector<std::uint64_t> parse_version_parts(std::string_view version);

}  // namespace tessaline::about
