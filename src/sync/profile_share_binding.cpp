#include "sync/profile_share_binding.hpp"

#include "sync/sync_command_helpers.hpp"
#include "sync/sync_meta_values.hpp"

namespace tessaline::sync {

std::optional<std::string> sync_meta_or_none(vault::Database& db, std::string_view key) {
  auto value = read_sync_meta(db, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::expected<ShareBinding, std::string> read_share_binding(vault::DbState& state) {
  auto conn = lock_profile_database(state);
  if (!conn) return std::unexpected(conn.error());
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
  auto conn = lock_profile_database(state);
  if (!conn) return std::unexpected(conn.error());
  if (state.epoch.load() != epoch) return std::unexpected(std::string(kShareProfileChanged));
  vault::Database& db = ***conn;
  // Stopping the share of this same profile does not move the epoch: the binding is asked again.
  if (sync_meta_or_none(db, "share_id") != share_id) return std::unexpected(std::string(kNotThisShare));
  if (auto r = change(db); !r) return r;
  return vault::write_held_profile(state, **conn);
}

}  // namespace tessaline::sync
