// The sizes of the profile file's secrets and the key type built on lib's self-wiping array.
// Decrypted payloads and plaintext images are SecretBytes (lib/secret.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/secret.hpp"

namespace tessaline::vault {

inline constexpr std::size_t kVaultKeyLen = 32;
inline constexpr std::size_t kVaultSaltLen = 16;
inline constexpr std::size_t kVaultNonceLen = 12;

using VaultKey = SecretArray<kVaultKeyLen>;
using VaultSalt = std::array<std::uint8_t, kVaultSaltLen>;

}  // namespace tessaline::vault
