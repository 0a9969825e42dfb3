#include "vault/key_derivation.hpp"

#include <argon2.h>

namespace tessaline::vault {

std::expected<VaultKey, std::string> derive_key_now(std::string& password, std::span<const std::uint8_t> salt) {
  VaultKey key;
  int rc = argon2id_hash_raw(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), key.size());
  wipe_string(password);
  if (rc != ARGON2_OK) return std::unexpected(std::string("[CRYPTO] HASH_FAILED: ") + argon2_error_message(rc));
  return key;
}

asio::awaitable<std::expected<VaultKey, std::string>> derive_vault_key(asio::thread_pool& pool, std::string& password,
                                                                       const VaultSalt& salt) {
  // The caller awaits at once, so the password outlives the blocking task, which wipes it.
  auto task = [&password, &salt]() -> std::expected<VaultKey, std::string> {
    try {
      return derive_key_now(password, salt);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("[CRYPTO] KDF_JOIN: ") + e.what());
    }
  };
  std::expected<VaultKey, std::string> result = co_await run_blocking(pool, std::move(task));
  wipe_string(password);
  co_return result;
}

}  // namespace tessaline::vault
