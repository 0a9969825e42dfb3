// The order of names in the file panes: folders first, then by the lower-case form of the name,
// compared byte by byte as UTF-8; equal forms keep their order.
#pragma once

#include <string>
#include <string_view>

namespace tessaline::file_manager {

// The Unicode lower-case form of a UTF-8 text (one code point to one, by the C library's tables);
// bytes that are not valid UTF-8 stay as they are.
std::string lower_case_name(std::string_view name);

}  // namespace tessaline::file_manager
