// The desktop's own idea of what a file is (its content type, as GIO guesses it from the name and
// the first bytes), for the places that must not hand a program to the default application.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaline::platform {

// The content type for a file of this name that begins with `head`; none when the guess is
// uncertain and names no more than the generic binary type.
std::optional<std::string> guess_content_type(std::string_view name, std::span<const std::uint8_t> head);

// True when the two name one type (an alias counts as its type). Sub-types are not looked at: the
// database makes every script and even JSON a kind of executable.
bool content_type_equals(const std::string& a, const std::string& b);

}  // namespace tessaline::platform
