#include "sync/profile_share_binding.hpp"

#include "sync/sync_command_helpers.hpp"
#include "sync/sync_meta_values.hpp"

namespace tessaline::sync {

namespace {

constexpr const char* kMissingResources = "[STATE] MISSING_REQUIRED_RESOURCES_FOR_SAVE";

// The profile file for the database the caller holds: key, salt and path are copied under the
// connection, in the documented lock order, and the file is written without letting go of it.
std::expected<void, std::string> save_held_profile(vault::DbState& state, vault::Database& db) {
  std::optional<vault::VaultKey> key;
  std::optional<vault::VaultSalt> salt;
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
  return vault::write_vault_file(db, *key, *salt, *path);
}

}  // namespace

std::optional<std::string> sync_meta_or_none(vault::Database& db, std::string_view key) {
  auto value = read_sync_meta(db, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::expected<ShareBinding, std::string> read_share_binding(vault::DbState& state) {
  auto conn = state.conn->lock();
  if (!conn) return std::unexpected(std::string(kLockConn));
  if (!**conn) return db_not_open_error();
  // Read under the connection: an open replaces the database and moves the epoch on while it
  // holds this lock, so the two belong together.
  ShareBinding b;
  b.epoch = state.epoch.load();
  vault::Database& db = ***conn;
  b.share_id = sync_meta_or_none(db, "share_id");
  b.share_role = sync_meta_or_none(db, "share_role");
  b.share_name = sync_meta_or_none(db, "share_name");
  return b;
}

std::expected<void, std::string> change_bound_profile(vault::DbState& state, std::uint64_t epoch,
                                                      std::string_view share_id, const ProfileChange& change) {
  auto conn = state.conn->lock();
  if (!conn) return std::unexpected(std::string(kLockConn));
  if (!**conn) return db_not_open_error();
  if (state.epoch.load() != epoch) return std::unexpected(std::string(kShareProfileChanged));
  vault::Database& db = ***conn;
  // Stopping the share of this same profile does not move the epoch: the binding is asked again.
  if (sync_meta_or_none(db, "share_id") != share_id) return std::unexpected(std::string(kNotThisShare));
  if (auto r = change(db); !r) return r;
  return save_held_profile(state, db);
}

}  // namespace tessaline::sync
