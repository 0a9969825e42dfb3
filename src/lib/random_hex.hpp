// Random names and tokens as lower-case hexadecimal text, two digits a byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tessaline {

// From the secure random source; none when it fails (for secrets: tokens, nonces).
std::optional<std::string> random_hex(std::size_t bytes);
// For names that need only be hard to guess, where an exclusive create does the rest: without
// the secure source, the standard library's random device fills in.
std::string unguessable_hex(std::size_t bytes);

}  // namespace tessaline
