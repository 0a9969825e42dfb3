// Unicode white space in UTF-8 text: the characters a trimmed user entry loses at both ends.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaline {

// Byte length of the Unicode white-space character that starts `s`, or 0.
std::size_t unicode_space_len(std::string_view s);
// Trims the characters Unicode counts as white space from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);

}  // namespace tessaline
