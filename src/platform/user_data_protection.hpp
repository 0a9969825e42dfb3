// Per-user protection of small secrets kept in files (the cloud session token): bytes that only
// the same user on the same machine can read back. On Linux this is AES-256-GCM under a random
// key in a file that only the user may open; the protected text is
// "protected:v1:" + Base64(nonce || ciphertext || tag), so a reader tells it apart from an older
// value kept in clear.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform {

inline constexpr std::string_view kProtectedTextPrefix = "protected:v1:";
// The key's file name inside the folder given to the calls below.
inline constexpr const char* kProtectionKeyFileName = ".user-data-key";

bool is_protected_text(std::string_view text);

// Protects `plain` under the key in `folder`, creating the key (mode 0600) when there is none.
std::expected<std::string, std::string> protect_text(const std::filesystem::path& folder, std::string_view plain);

// The plain text of a protected value; none when the key is missing or the value does not open
// with it (another user's or another machine's file).
std::optional<std::string> unprotect_text(const std::filesystem::path& folder, std::string_view protected_text);

}  // namespace tessaline::platform
