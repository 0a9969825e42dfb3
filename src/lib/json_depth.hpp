// How deep JSON from outside may nest. Copying, comparing and writing a parsed value recurse once
// per level, so a crafted text of a few hundred kilobytes could exhaust the stack; every way in
// checks the depth first, with the text reader's limit and failure text. Free of std::expected so
// the fuzz targets build it too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json_types.hpp"

namespace tessaline {

// Arrays and objects may nest this deep, the outermost counting as level 1.
inline constexpr std::size_t kMaxJsonDepth = 127;
inline constexpr std::string_view kRecursionLimitText = "recursion limit exceeded";

// Scans the text without parsing it, counting brackets outside strings. Returns the offset just
// past the first opening bracket that goes deeper than `max_depth`, or npos. Whatever a parser
// builds from the text before its first syntax error nests no deeper than the scan saw.
std::size_t json_text_depth_overflow(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The text reader's failure for a text nested deeper than `max_depth` ("recursion limit exceeded
// at line L column C", naming the bracket that goes too deep), or empty when it is not.
std::string json_text_depth_error(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Whether no array or object in `v` nests deeper than `max_depth` (`v` itself is level 1 when it
// is one). Walks with its own bounded stack, so any value can be checked.
bool json_depth_within(const Json& v, std::size_t max_depth = kMaxJsonDepth);

}  // namespace tessaline
