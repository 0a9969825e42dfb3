// Base64 in the standard alphabet (RFC 4648 section 4), over OpenSSL's block encoder.
//
// Encoding writes "=" padding unless asked to leave it off (OpenSSH's fingerprints do). Decoding
// is strict: the text must be whole four-character groups of the standard alphabet, with "="
// only as the padding of the last group. Line breaks and blanks are refused unless the caller
// reads armoured text that wraps its lines, where space, tab, CR and LF between characters are
// skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline {

enum class Base64Padding { kKeep, kOmit };
enum class Base64Spaces { kRefuse, kSkip };

// Appends the encoding of `bytes` to `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes, Base64Padding padding = Base64Padding::kKeep);

std::string encode_base64(std::span<const std::uint8_t> bytes, Base64Padding padding = Base64Padding::kKeep);
std::string encode_base64(std::string_view text, Base64Padding padding = Base64Padding::kKeep);

// The decoded bytes, or nothing when the text is not Base64 by the rules above. Empty text
// decodes to no bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text,
                                                       Base64Spaces spaces = Base64Spaces::kRefuse);

}  // namespace tessaline
