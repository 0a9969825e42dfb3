/*
 * Turns a password and salt into the vault key with Argon2id, either directly or as a task on a
 * blocking pool that the coroutine awaits.
 */
#include "vault/key_derivation.hpp"

#include <argon2.h>

namespace tessaline::vault {

namespace {

std::expected<VaultKey, std::string> argon2id_key(std::string_view password, std::span<const std::uint8_t> salt) {
  VaultKey key;
  // Passes, memory and lanes all feed the result: changing one yields a different key for the same
  // password and salt, so files sealed under the old key no longer decrypt.
  int rc = argon2id_hash_raw(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) return std::unexpected(std::string("[CRYPTO] HASH_FAILED: ") + argon2_error_message(rc));
  return key;
}

}  // namespace

std::expected<VaultKey, std::string> derive_key_now(std::string& password, std::span<const std::uint8_t> salt) {
  auto key = argon2id_key(password, salt);
  wipe_string(password);
  return key;
}

std::expected<VaultKey, std::string> derive_key_now(const SecretString& password, std::span<const std::uint8_t> salt) {
  return argon2id_key(password.view(), salt);
}

asio::awaitable<std::expected<VaultKey, std::string>> derive_vault_key(asio::thread_pool& pool, SecretString& password,
                                                                       const VaultSalt& salt) {
  // The caller awaits at once, so the password outlives the blocking task; it is wiped once the task is done.
  auto task = [&password, &salt]() -> std::expected<VaultKey, std::string> {
    try {
      // Picks the SecretString overload, which leaves the password intact; the clear after the
      // await does the wiping.
      return derive_key_now(password, salt);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("[CRYPTO] KDF_JOIN: ") + e.what());
    }
  };
  std::expected<VaultKey, std::string> result = co_await run_blocking(pool, std::move(task));
  // Reached for a derived key and for a returned error alike.
  password.clear();
  co_return result;
}

}  // namespace tessaline::vault
