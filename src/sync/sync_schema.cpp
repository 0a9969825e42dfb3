// The SQL functions the change-tracking triggers call, and the tables, triggers and indexes of
// change tracking. Triggers are stored in the profile image, so they are re-created at every
// open: a profile written by an older build always runs with the current definitions.
#include "lib/hex.hpp"
#include "lib/sha256.hpp"
#include "lib/utf8.hpp"
#include "sync/sync.hpp"

namespace tessaline::sync {

namespace {

constexpr const char* kBackfillLabel = "tessaline-backfill-v1";

// The user data is a shared_ptr on the heap, so the clock lives at least as long as the function
// is registered. SQLITE_TRANSIENT makes SQLite copy the text before the local string is destroyed.
void hlc_now_fn(sqlite3_context* ctx, int, sqlite3_value**) {
  auto* clock = static_cast<std::shared_ptr<HlcClock>*>(sqlite3_user_data(ctx));
  std::string stamp = (*clock)->tick();
  sqlite3_result_text64(ctx, stamp.data(), stamp.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// A failed draw fails the statement that asked for the id, so the row is never stored without
// an identity of its own.
void result_fresh_uuid(sqlite3_context* ctx) {
  auto id = new_record_uuid();
  if (!id) {
    sqlite3_result_error(ctx, id.error().c_str(), static_cast<int>(id.error().size()));
    return;
  }
  sqlite3_result_text64(ctx, id->data(), id->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void new_uuid_fn(sqlite3_context* ctx, int, sqlite3_value**) { result_fresh_uuid(ctx); }

// The text is fetched before its byte count, so the count is that of the UTF-8 form, and zero
// bytes inside the text are kept. A value that isn't TEXT, NULL included, gives none.
std::optional<std::string> text_arg(sqlite3_value* v) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  std::string s(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
  return s;
}

// When nothing can be derived, for example because the second argument is NULL, the row gets a
// fresh id instead of none. A prefix that isn't valid UTF-8 counts as empty.
void derived_uuid_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto a = text_arg(argv[0]);
  std::string prefix = a && is_valid_utf8(*a) ? *a : std::string();
  auto part = text_arg(argv[1]);
  auto id = derive_record_uuid(prefix, {part});
  if (!id) {
    result_fresh_uuid(ctx);
    return;
  }
  sqlite3_result_text64(ctx, id->data(), id->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void drop_clock(void* p) { delete static_cast<std::shared_ptr<HlcClock>*>(p); }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // searched text cannot loop forever.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// Builds the script that drops and re-creates the three triggers of one table. {T} stands for the
// table name in trigger names, statements and the tombstone's entity type, and is filled in at the
// end.
std::string trigger_batch(std::string_view table) {
  std::string t(table);
  const bool monitor = t == "monitor_configs";
  // While the 'merge' flag is nonzero the triggers stay quiet, so merged rows keep the stamps they
  // came with. A missing flag row counts as 0, which leaves tracking on.
  const std::string merge_off = "COALESCE((SELECT val FROM sync_flags WHERE key='merge'),0)=0";
  const std::string label = "(SELECT value FROM sync_meta WHERE key='editor_label')";
  // The id of a monitor_configs row is derived from its server's uuid, so two devices that each
  // create the row for the same server arrive at the same id. Rows of other tables get a fresh
  // one.
  const std::string identity =
      monitor ? "sync_derived_uuid('monitor_configs', (SELECT uuid FROM servers WHERE id = NEW.node_id))"
              : "sync_new_uuid()";
  // For monitor_configs an update gets a new stamp only when one of these three columns changes;
  // writes to its other columns are not edits to sync. IS NOT also compares NULLs.
  const std::string extra =
      monitor ? " AND (NEW.enabled_metrics IS NOT OLD.enabled_metrics OR NEW.custom_metrics IS NOT OLD.custom_metrics"
                " OR NEW.deleted IS NOT OLD.deleted)"
              : "";
  std::string sql;
  sql +=
      "DROP TRIGGER IF EXISTS {T}_sync_ai;\nDROP TRIGGER IF EXISTS {T}_sync_au;\nDROP TRIGGER IF EXISTS {T}_sync_ad;\n";
  // A row inserted with a uuid is left as it is. The inner UPDATE sets updated_at itself, so the
  // update trigger's WHEN doesn't hold for it as long as the new stamp differs from the old.
  sql += "CREATE TRIGGER {T}_sync_ai AFTER INSERT ON {T} FOR EACH ROW WHEN NEW.uuid IS NULL AND " + merge_off +
         " BEGIN UPDATE {T} SET uuid = " + identity + ", updated_at = hlc_now(), edited_by = " + label +
         " WHERE rowid = NEW.rowid; END;\n";
  // An update that sets its own new updated_at is not stamped again. This also keeps the trigger's
  // own UPDATE from setting it off once more.
  sql += "CREATE TRIGGER {T}_sync_au AFTER UPDATE ON {T} FOR EACH ROW WHEN NEW.updated_at IS OLD.updated_at" + extra +
         " AND " + merge_off + " BEGIN UPDATE {T} SET updated_at = hlc_now(), edited_by = " + label +
         " WHERE rowid = NEW.rowid; END;\n";
  // A row that never had a uuid leaves no tombstone. Deleting the same uuid again moves the stamp
  // of its one tombstone forward instead of failing on the primary key.
  sql += "CREATE TRIGGER {T}_sync_ad AFTER DELETE ON {T} FOR EACH ROW WHEN OLD.uuid IS NOT NULL AND " + merge_off +
         " BEGIN INSERT INTO sync_tombstones(uuid, entity_type, updated_at) VALUES (OLD.uuid, '{T}', hlc_now())"
         " ON CONFLICT(uuid) DO UPDATE SET updated_at = excluded.updated_at, entity_type = excluded.entity_type;"
         " END;\n";
  return replace_all(std::move(sql), "{T}", t);
}

}  // namespace

// The same prefix and parts give the same id on any device, so changing the label, the separators
// or the order of parts would give existing rows other ids. None means that there was no non-empty
// part or that hashing failed.
std::optional<std::string> derive_record_uuid(std::string_view prefix,
                                              const std::vector<std::optional<std::string>>& parts) {
  bool any = false;
  for (const auto& p : parts) any = any || (p && !p->empty());
  if (!any) return std::nullopt;
  // Every part is preceded by a zero byte, so ("ab", "c") and ("a", "bc") hash apart.
  std::string input(kBackfillLabel);
  input.push_back('\0');
  input.append(prefix);
  for (const auto& p : parts) {
    input.push_back('\0');
    // A missing part adds just its zero byte, so it hashes like an empty one.
    if (p) input.append(*p);
  }
  const auto d = sha256(input);
  if (!d) return std::nullopt;
  // The first 16 of the 32 digest bytes make an id of 32 hex digits.
  return hex_encode(std::span<const std::uint8_t>(*d).first(16));
}

// Must run on a connection before a tracked table is written through it: the triggers call these
// functions by name, and a statement that needs an unknown function fails.
std::expected<void, std::string> register_sync_functions(Database& db, std::shared_ptr<HlcClock> clock) {
  auto* holder = new std::shared_ptr<HlcClock>(std::move(clock));
  // SQLite calls drop_clock itself, also when the registration fails.
  int rc = sqlite3_create_function_v2(db.handle(), "hlc_now", 0, SQLITE_UTF8, holder, hlc_now_fn, nullptr, nullptr,
                                      drop_clock);
  if (rc != SQLITE_OK) return std::unexpected("[SYNC] FN_HLC: " + vault::sqlite_error_text(db.handle(), rc));
  rc = sqlite3_create_function_v2(db.handle(), "sync_new_uuid", 0, SQLITE_UTF8, nullptr, new_uuid_fn, nullptr, nullptr,
                                  nullptr);
  if (rc != SQLITE_OK) return std::unexpected("[SYNC] FN_UUID: " + vault::sqlite_error_text(db.handle(), rc));
  rc = sqlite3_create_function_v2(db.handle(), "sync_derived_uuid", 2, SQLITE_UTF8, nullptr, derived_uuid_fn, nullptr,
                                  nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected("[SYNC] FN_DERIVED_UUID: " + vault::sqlite_error_text(db.handle(), rc));
  return {};
}

std::expected<void, std::string> setup_sync_schema(Database& db) {
  if (auto r = db.exec("CREATE TABLE IF NOT EXISTS sync_tombstones (uuid TEXT PRIMARY KEY, entity_type TEXT NOT NULL, "
                       "updated_at TEXT NOT NULL)");
      !r) {
    return std::unexpected("[SYNC] TOMBSTONE_TABLE: " + r.error());
  }
  if (auto r = db.exec("CREATE TABLE IF NOT EXISTS sync_flags (key TEXT PRIMARY KEY, val INTEGER NOT NULL)"); !r) {
    return std::unexpected("[SYNC] FLAGS_TABLE: " + r.error());
  }
  if (auto r = db.exec("CREATE TABLE IF NOT EXISTS sync_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)"); !r) {
    return std::unexpected("[SYNC] SYNC_META_TABLE: " + r.error());
  }
  // The unique index lets several rows have a NULL uuid, since SQLite treats NULLs as distinct,
  // but it cannot be created while two rows share a uuid. The first failure ends the setup, and
  // the tables handled before it keep their new triggers.
  for (const char* table : kSyncedTables) {
    if (auto r = db.exec(trigger_batch(table)); !r) {
      return std::unexpected(std::string("[SYNC] TRIGGER ") + table + ": " + r.error());
    }
    std::string index = replace_all("CREATE UNIQUE INDEX IF NOT EXISTS ux_{}_uuid ON {}(uuid)", "{}", table);
    if (auto r = db.exec(index); !r)
      return std::unexpected(std::string("[SYNC] UUID_INDEX ") + table + ": " + r.error());
  }
  return {};
}

}  // namespace tessaline::sync
