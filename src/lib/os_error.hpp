// An operating-system error as every caller shows it: "{message} (os error {number})", the
// message being the C library's own text for the number.
#pragma once

#include <string>
#include <system_error>

namespace tessaline {

std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

}  // namespace tessaline
