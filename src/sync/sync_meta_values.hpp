// The few values of sync_meta that decide how a profile is synced: whether it is shared (and in
// which role), and under which name its personal copy is kept on the cloud service. Read on the
// caller's connection, under its lock.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vault/database.hpp"

namespace tessaline::sync {

inline constexpr const char* kUserRole = "user";
inline constexpr const char* kOwnerRole = "owner";

// One sync_meta value; a missing row is the error "Query returned no rows", as every other
// failure to read it. Callers treat both as absent.
std::expected<std::string, std::string> read_sync_meta(vault::Database& db, std::string_view key);
std::expected<std::string, std::string> read_share_id(vault::Database& db);
std::expected<std::string, std::string> read_share_role(vault::Database& db);
std::expected<std::string, std::string> read_cloud_profile(vault::Database& db);

// Inserts or replaces one sync_meta value.
std::expected<void, std::string> store_sync_meta(vault::Database& db, std::string_view key, std::string_view value);

// The grant (hex, as the service holds it) that the stored data key of a shared profile was
// opened from: while the service answers the same grant the stored key is the share's current one.
inline constexpr const char* kShareGrantKey = "share_grant";
// Stores a shared profile's data key (hex) together with the grant it came from.
std::expected<void, std::string> remember_share_key(vault::Database& db, std::string_view dek_hex,
                                                    std::string_view grant_hex);

// The value read, or the fallback when it could not be read.
std::string string_or_fallback(const std::expected<std::string, std::string>& value, std::string_view fallback);

struct ShareMembership {
  std::string share_id;
  std::string role;
};
// A shared profile's id with its role ("user" when no role is stored); none for a personal profile.
std::optional<ShareMembership> share_id_with_role(const std::expected<std::string, std::string>& share_id,
                                                  const std::expected<std::string, std::string>& role);

}  // namespace tessaline::sync
