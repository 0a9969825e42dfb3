// Authenticated encryption of byte strings: AES-256-GCM, 12-byte nonce, 16-byte tag appended,
// no associated data. Used for the profile file and, with other keys, for sync record blobs.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "vault/secret_bytes.hpp"

namespace tessaline::vault {

inline constexpr std::size_t kGcmTagLen = 16;

struct EncryptedBlob {
  std::vector<std::uint8_t> ciphertext;  // tag included
  std::array<std::uint8_t, kVaultNonceLen> nonce{};
};

std::expected<EncryptedBlob, std::string> encrypt_blob(std::span<const std::uint8_t> plaintext, const VaultKey& key);
// The same encryption over `data` itself, for a caller that lays the ciphertext out in a buffer of
// its own: draws the nonce into `nonce` and writes the tag into `tag`.
std::expected<void, std::string> encrypt_in_place(std::span<std::uint8_t> data,
                                                  std::array<std::uint8_t, kVaultNonceLen>& nonce,
                                                  std::span<std::uint8_t, kGcmTagLen> tag, const VaultKey& key);
std::expected<SecretBytes, std::string> decrypt_blob(std::span<const std::uint8_t> ciphertext,
                                                     std::span<const std::uint8_t> nonce, const VaultKey& key);

// Bytes from the process's secure random generator; false when the generator refuses. Every
// caller that would store what it drew fails instead, with this text: a salt, key or id made of
// whatever the buffer held before is worse than no profile at all.
bool fill_random(std::span<std::uint8_t> out);
inline constexpr const char* kRandomSourceFailed =
    "[CRYPTO] RANDOM_SOURCE_FAILED: the secure random source gave no bytes";

// The generator behind fill_random. A test puts in one that refuses, to show that nothing is
// stored then; nullptr is the operating system's. Returns the generator it replaced.
using RandomSource = bool (*)(std::span<std::uint8_t> out);
RandomSource replace_random_source(RandomSource source);

}  // namespace tessaline::vault
