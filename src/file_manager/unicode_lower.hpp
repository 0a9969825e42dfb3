// Case folding of names for matching and ordering: paths and file names from disks are not
// always valid UTF-8, so broken bytes become U+FFFD before anything is compared.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::file_manager {

// `text` read as UTF-8 (each broken byte one U+FFFD) and lower-cased character by character with
// the Unicode lower-case mappings, including the one that grows a character (U+0130 becomes "i"
// and a combining dot above).
std::string lowercase_unicode(std::string_view text);

}  // namespace tessaline::file_manager
