#include "sync/sync_meta_values.hpp"

namespace tessaline::sync {

namespace {
constexpr const char* kNoRows = "Query returned no rows";
constexpr const char* kUpsertMeta =
    "INSERT INTO sync_meta(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";
}  // namespace

std::expected<std::string, std::string> read_sync_meta(vault::Database& db, std::string_view key) {
  auto st = db.prepare("SELECT value FROM sync_meta WHERE key=?1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, key); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(kNoRows));
  return st->column_text(0);
}

std::expected<std::string, std::string> read_share_id(vault::Database& db) { return read_sync_meta(db, "share_id"); }
std::expected<std::string, std::string> read_share_role(vault::Database& db) {
  return read_sync_meta(db, "share_role");
}
std::expected<std::string, std::string> read_cloud_profile(vault::Database& db) {
  return read_sync_meta(db, "cloud_profile");
}

std::expected<void, std::string> store_sync_meta(vault::Database& db, std::string_view key, std::string_view value) {
  return db.execute(kUpsertMeta, key, value);
}

std::expected<void, std::string> remember_share_key(vault::Database& db, std::string_view dek_hex,
                                                    std::string_view grant_hex) {
  // The key first: a grant remembered without its key would vouch for the key before it.
  if (auto r = store_sync_meta(db, "dek", dek_hex); !r) return r;
  return store_sync_meta(db, kShareGrantKey, grant_hex);
}

std::string string_or_fallback(const std::expected<std::string, std::string>& value, std::string_view fallback) {
  return value ? *value : std::string(fallback);
}

std::optional<ShareMembership> share_id_with_role(const std::expected<std::string, std::string>& share_id,
                                                  const std::expected<std::string, std::string>& role) {
  if (!share_id) return std::nullopt;
  return ShareMembership{*share_id, role ? *role : std::string(kUserRole)};
}

}  // namespace tessaline::sync
