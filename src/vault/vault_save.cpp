// Writing the open profile back to its file, and clearing a half-made profile.
#include "vault/vault.hpp"

namespace tessaline::vault {

namespace {
constexpr const char* kMissingResources = "[STATE] MISSING_REQUIRED_RESOURCES_FOR_SAVE";

// The save itself; with `epoch`, only while the open profile is still the one of that epoch. The
// epoch is read under the connection lock, which every open holds while it moves the epoch on.
VoidResult save_open_profile(DbState& state, const VaultWriteOptions& options, std::optional<std::uint64_t> epoch) {
  // The connection is taken first and the key, salt and path are copied under it, so a profile
  // opened meanwhile cannot be written with another profile's key to another profile's path.
  auto conn = state.conn->lock();
  if (!conn) return std::unexpected(std::string("[STATE] MUTEX_POISON_CONN"));
  if (epoch && state.epoch.load() != *epoch) return std::unexpected(std::string(kProfileChanged));
  return write_held_profile(state, **conn, options);
}

asio::awaitable<VoidResult> save_on_pool(asio::thread_pool& pool, DbState* target, const VaultWriteOptions* opts,
                                         const std::optional<std::uint64_t>& epoch) {
  // A fault inside the task is caught there: it reaches the caller as the join failure.
  // The task holds only plain references: the caller's frame keeps the state alive while it
  // awaits, and a lambda owning a shared handle would be destroyed twice by this compiler's
  // coroutine code.
  const std::optional<std::uint64_t> at = epoch;
  auto task = [target, opts, at]() -> VoidResult {
    try {
      return save_open_profile(*target, *opts, at);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("[CRYPTO] VAULT_JOIN: ") + e.what());
    }
  };
  VoidResult result = co_await run_blocking(pool, std::move(task));
  co_return result;
}

}  // namespace

VoidResult write_held_profile(DbState& state, std::optional<Database>& db, const VaultWriteOptions& options) {
  std::optional<VaultKey> key;
  std::optional<VaultSalt> salt;
  std::optional<std::filesystem::path> path;
  {
    auto k = state.key.lock();
    if (!k) return std::unexpected(std::string("[STATE] MUTEX_POISON_KEY"));
    auto s = state.salt.lock();
    if (!s) return std::unexpected(std::string("[STATE] MUTEX_POISON_SALT"));
    auto p = state.path.lock();
    if (!p) return std::unexpected(std::string("[STATE] MUTEX_POISON_PATH"));
    key = **k;
    salt = **s;
    path = **p;
  }
  if (!key || !salt || !path) return std::unexpected(std::string(kMissingResources));
  if (!db) return std::unexpected(std::string(kDatabaseNotInitialized));
  return write_vault_file(*db, *key, *salt, *path, options);
}

VoidResult save_vault_locked(DbState& state, const VaultWriteOptions& options) {
  auto conn = state.conn->lock();
  if (!conn) return std::unexpected(std::string("[STATE] MUTEX_POISON_CONN"));
  auto key = state.key.lock();
  if (!key) return std::unexpected(std::string("[STATE] MUTEX_POISON_KEY"));
  auto salt = state.salt.lock();
  if (!salt) return std::unexpected(std::string("[STATE] MUTEX_POISON_SALT"));
  auto path = state.path.lock();
  if (!path) return std::unexpected(std::string("[STATE] MUTEX_POISON_PATH"));
  if (!**conn || !**key || !**salt || !**path) return std::unexpected(std::string(kMissingResources));
  return write_vault_file(***conn, ***key, ***salt, ***path, options);
}

asio::awaitable<VoidResult> save_vault_file(asio::thread_pool& pool, const std::shared_ptr<DbState>& state,
                                            const VaultWriteOptions& options) {
  co_return co_await save_on_pool(pool, state.get(), &options, std::nullopt);
}

asio::awaitable<VoidResult> save_vault_file_at_epoch(asio::thread_pool& pool, const std::shared_ptr<DbState>& state,
                                                     const std::uint64_t& epoch, const VaultWriteOptions& options) {
  co_return co_await save_on_pool(pool, state.get(), &options, epoch);
}

}  // namespace tessaline::vault
