// The profile database's schema: the fresh batch for a new profile and the migrations that bring
// an older profile up to the current version.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "vault/database.hpp"

namespace tessaline::vault {

inline constexpr std::int64_t kSchemaVersion = 6;

// The complete current schema in one batch ("[DATABASE] SCHEMA_CREATION_FAILED: {}").
std::expected<void, std::string> create_fresh_schema(Database& db);
// Brings a loaded profile's schema to the current version; never marks the profile changed.
std::expected<void, std::string> migrate_schema(Database& db);
// The stored version; any failure (no row included) counts as 0.
std::int64_t read_schema_version(Database& db);

}  // namespace tessaline::vault
