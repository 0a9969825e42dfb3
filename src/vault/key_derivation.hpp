// The profile file's key: Argon2id over the master password and the profile's salt.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "lib/runtime.hpp"
#include "vault/secret_bytes.hpp"

namespace tessaline::vault {

inline constexpr std::uint32_t kArgon2MemoryKib = 65536;
inline constexpr std::uint32_t kArgon2Passes = 3;
inline constexpr std::uint32_t kArgon2Lanes = 4;

// Synchronous derivation; wipes the password (whole capacity) whether or not it succeeds.
std::expected<VaultKey, std::string> derive_key_now(std::string& password, std::span<const std::uint8_t> salt);
// The same over a password its secret buffer keeps care of.
std::expected<VaultKey, std::string> derive_key_now(const SecretString& password, std::span<const std::uint8_t> salt);

// Runs the derivation on the runtime's blocking pool and wipes `password`.
asio::awaitable<std::expected<VaultKey, std::string>> derive_vault_key(asio::thread_pool& pool, SecretString& password,
                                                                       const VaultSalt& salt);

}  // namespace tessaline::vault
