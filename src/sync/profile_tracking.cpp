// Change tracking as the profile lifecycle starts it: on every open, and once for a new profile.
#include <array>

#include "sync/sync.hpp"
#include "vault/vault.hpp"

namespace tessaline::sync {

namespace {

// The newest change stamp of any synced table: the clock never starts behind what it stamped.
constexpr const char* kNewestStamp =
    "SELECT COALESCE(MAX(updated_at),'') FROM (SELECT updated_at FROM servers UNION ALL SELECT updated_at FROM "
    "credentials UNION ALL SELECT updated_at FROM ssh_keys UNION ALL SELECT updated_at FROM folders UNION ALL SELECT "
    "updated_at FROM commands UNION ALL SELECT updated_at FROM notes UNION ALL SELECT updated_at FROM "
    "monitor_configs)";

std::string read_newest_stamp(Database& db) {
  auto st = db.prepare(kNewestStamp);
  if (!st) return {};
  auto row = st->step();
  if (!row || !*row) return {};
  auto v = st->column_text(0);
  return v ? *v : std::string();
}

}  // namespace

std::expected<std::shared_ptr<HlcClock>, std::string> track_profile_changes(App& app, Database& db, bool& changed) {
  auto node_id = load_device_node_id(app.data_dir());
  if (!node_id) return std::unexpected(node_id.error());
  auto clock = new_hlc_clock(std::move(*node_id), parse_hlc_millis(read_newest_stamp(db)));
  if (auto r = register_sync_functions(db, clock); !r) return std::unexpected(r.error());
  auto stamped = backfill_sync_uuids(db);
  if (!stamped) return std::unexpected(stamped.error());
  if (auto r = setup_sync_schema(db); !r) return std::unexpected(r.error());
  // A merge whose clear of the merge flag failed leaves the flag standing in the saved profile,
  // and with it every trigger silenced: no change would be tracked or sent again.
  if (auto r = clear_merge_flag(db); !r) return std::unexpected("[SYNC] MERGE_OFF: " + r.error());
  if (auto r = db.exec("CREATE TABLE IF NOT EXISTS sync_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"); !r) {
    return std::unexpected("[SHARE] SYNC_META_TABLE: " + r.error());
  }
  auto dek = get_or_create_dek(db);
  if (!dek) return std::unexpected(dek.error());
  changed = changed || *stamped || dek->created;
  return clock;
}

std::expected<void, std::string> store_profile_identity(Database& db) {
  std::array<std::uint8_t, 16> raw{};
  // No identity is better than one every other profile without a random source shares.
  if (!vault::fill_random(raw)) return std::unexpected(std::string(vault::kRandomSourceFailed));
  const std::string id = hex_encode(raw);
  if (auto r = db.execute("INSERT INTO sync_meta(key,value) VALUES('profile_id',?1) ON CONFLICT(key) DO NOTHING", id);
      !r) {
    return std::unexpected("[STATE] PROFILE_ID_STORE: " + r.error());
  }
  if (auto r =
          db.execute("INSERT INTO sync_meta(key,value) VALUES('cloud_profile',?1) ON CONFLICT(key) DO NOTHING", id);
      !r) {
    return std::unexpected("[STATE] CLOUD_PROFILE_STORE: " + r.error());
  }
  return {};
}

}  // namespace tessaline::sync
