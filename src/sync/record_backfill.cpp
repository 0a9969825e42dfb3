// Gives a record identity to every synced row that has none. The identity is derived from the
// row's natural key so that two devices holding the same older rows agree without talking.
#include <set>

#include "sync/sync.hpp"
#include "sync/sync_row_readers.hpp"

namespace tessaline::sync {

namespace {

struct BackfillTable {
  const char* table;
  const char* key_column;
  std::vector<const char*> natural_key;  // empty: the monitor configuration's server uuid
};

const std::vector<BackfillTable>& backfill_tables() {
  static const std::vector<BackfillTable> tables{
      {"folders", "id", {"name"}},
      {"ssh_keys", "id", {"name", "public_key"}},
      {"credentials", "id", {"name", "username", "auth_type"}},
      {"servers", "id", {"name", "host", "port", "username"}},
      {"commands", "id", {"title", "content"}},
      {"notes", "id", {"title"}},
      {"monitor_configs", "node_id", {}},
  };
  return tables;
}

constexpr const char* kMonitorServerUuid = "(SELECT s.uuid FROM servers s WHERE s.id = t.node_id)";

}  // namespace

std::expected<bool, std::string> backfill_sync_uuids(Database& db) {
  bool changed = false;
  for (const auto& t : backfill_tables()) {
    std::string values;
    int n = 0;
    if (t.natural_key.empty()) {
      values = kMonitorServerUuid;
      n = 1;
    } else {
      for (const char* col : t.natural_key) {
        if (n++) values += ", ";
        values += std::string("t.") + col;
      }
    }
    std::string select = std::string("SELECT t.") + t.key_column + ", " + values + " FROM " + t.table +
                         " t WHERE t.uuid IS NULL ORDER BY t." + t.key_column;
    auto st = db.prepare(select);
    if (!st) return std::unexpected(std::string("[SYNC] BACKFILL_SELECT ") + t.table + ": " + st.error());
    auto rows = collect_row_values(st->handle(), n);
    st->reset();

    // A derived uuid that another row of the table already holds (say, a row synced from another
    // device under the same natural key) would break the unique index and with it every later
    // open of the profile, so such a row gets a fresh identity instead. The ids in use are read
    // once: the unique index does not exist yet on a profile being stamped for the first time.
    std::set<std::string> given;
    if (!rows.empty()) {
      auto held = db.prepare(std::string("SELECT uuid FROM ") + t.table + " WHERE uuid IS NOT NULL");
      if (!held) return std::unexpected(std::string("[SYNC] BACKFILL_QUERY ") + t.table + ": " + held.error());
      while (true) {
        auto more = held->step();
        if (!more) return std::unexpected(std::string("[SYNC] BACKFILL_QUERY ") + t.table + ": " + more.error());
        if (!*more) break;
        if (auto u = held->column_text(0)) given.insert(std::move(*u));
      }
    }
    auto update =
        db.prepare(std::string("UPDATE ") + t.table + " SET uuid=?1, updated_at=?2 WHERE " + t.key_column + "=?3");
    if (!update) return std::unexpected(std::string("[SYNC] BACKFILL_UPDATE ") + t.table + ": " + update.error());

    for (const auto& row : rows) {
      auto uuid = derive_record_uuid(t.table, row.values);
      if (!uuid || given.contains(*uuid)) {
        auto fresh = new_record_uuid();
        if (!fresh) return std::unexpected(fresh.error());
        uuid = std::move(*fresh);
      }
      given.insert(*uuid);
      update->reset();
      auto b = update->bind_all(*uuid, std::string(kBackfillStamp), row.key);
      auto r = b ? update->run() : b;
      if (!r) return std::unexpected(std::string("[SYNC] BACKFILL_UPDATE ") + t.table + ": " + r.error());
      changed = true;
    }
  }
  return changed;
}

}  // namespace tessaline::sync
