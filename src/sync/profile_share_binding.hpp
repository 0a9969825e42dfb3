// The open profile's binding to a share, for the commands that manage a share and then wait on the
// cloud service: what its sync_meta says (share id, role, name) together with the epoch of the open
// profile when that was read. Writing back goes through `change_bound_profile`, which refuses
// whenever another profile was opened meanwhile (or this one closed or re-selected), or the profile
// no longer belongs to the share, so a late answer of the service never lands in the wrong profile.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vault/vault.hpp"

namespace tessaline::sync {

inline constexpr std::string_view kLockConn = "[STATE] LOCK_CONN";
inline constexpr std::string_view kShareProfileChanged =
    "[SHARE] PROFILE_CHANGED: the profile was closed or another one opened while the cloud service was asked; "
    "nothing was written";
inline constexpr std::string_view kNotThisShare =
    "[SHARE] NOT_THIS_SHARE: the open profile does not belong to this share";

struct ShareBinding {
  std::optional<std::string> share_id;
  std::optional<std::string> share_role;
  std::optional<std::string> share_name;
  std::uint64_t epoch = 0;
};

// One sync_meta value; a missing row and a read error both give none.
std::optional<std::string> sync_meta_or_none(vault::Database& db, std::string_view key);

// Reads the markers under the connection lock: "[STATE] LOCK_CONN" when it is refused,
// "[STATE] DB_NOT_OPEN" without an open profile. Blocks on the lock: run it on the blocking pool.
std::expected<ShareBinding, std::string> read_share_binding(vault::DbState& state);

// Under one hold of the connection: checks that the open profile is still the one read at `epoch`
// and still bound to `share_id`, runs `change` on it and writes the profile file. Nothing is
// changed when a check fails. Blocks for the whole save: run it on the blocking pool.
using ProfileChange = std::function<std::expected<void, std::string>(vault::Database&)>;
std::expected<void, std::string> change_bound_profile(vault::DbState& state, std::uint64_t epoch,
                                                      std::string_view share_id, const ProfileChange& change);

}  // namespace tessaline::sync
