// Small operations the sync and sharing commands share: the SET list of the merge's upsert and two
// fixed failure values. None of them keeps state.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vault/db_state.hpp"

namespace tessaline::sync {

// The assignments of "ON CONFLICT(uuid) DO UPDATE SET ...", in column order, "uuid" left out.
// With `keep_local_position` an existing row keeps its own position.
std::vector<std::string> upsert_set_clause(const std::vector<std::string>& columns, std::string_view table,
                                           bool keep_local_position);

// The selected profile that sync work is for, with the epoch of its opening, read under one hold
// of the profile lock.
struct SelectedProfile {
  std::string name;
  std::uint64_t epoch = 0;
};
// Fails with "[STATE] LOCK_PROFILE" or, when no profile is selected, "[SYNC] NO_PROFILE_OPEN".
std::expected<SelectedProfile, std::string> selected_profile(vault::DbState& db);

inline constexpr std::string_view kDbNotOpen = "[STATE] DB_NOT_OPEN";

inline std::unexpected<std::string> db_not_open_error() { return std::unexpected(std::string(kDbNotOpen)); }
// The connection lock over the open profile's database, with sync's texts: "[STATE] LOCK_CONN"
// for a refused lock, "[STATE] DB_NOT_OPEN" when no profile is open.
inline std::expected<vault::ConnectionGuard, std::string> lock_profile_database(vault::DbState& db) {
  return vault::lock_open_database(db, "[STATE] LOCK_CONN", kDbNotOpen);
}
inline std::unexpected<std::string> make_share_error(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace tessaline::sync
