// The sending half of sync: every row and tombstone changed after a stamp becomes one record for
// the cloud service. The payload is built inside the database (json_object keeps each column's
// type), links travel as the linked row's uuid, and every payload leaves only encrypted.
#include "sync/sync.hpp"

namespace tessaline::sync {

namespace {

// The first n columns of the current row as texts, or the first column's read failure.
std::expected<std::vector<std::string>, std::string> text_columns(const vault::Statement& st, int n) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto t = st.column_text(i);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// "'name', t.name" for each column: the member list of json_object over the row aliased t.
std::vector<std::string> json_object_pairs(std::span<const char* const> columns) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const char* c : columns) out.push_back(std::string("'") + c + "', t." + c);
  return out;
}

std::string export_query(const SyncEntity& e) {
  std::string members;
  auto add = [&members](const std::string& pair) {
    if (!members.empty()) members += ", ";
    members += pair;
  };
  for (const auto& pair : json_object_pairs(e.columns)) add(pair);
  for (const auto& link : e.links) {
    add(std::string("'") + link.payload_key + "', (SELECT uuid FROM " + link.referenced_table + " WHERE id = t." +
        link.local_column + ")");
  }
  return "SELECT t.uuid, t.updated_at, json_object(" + members + ") FROM " + e.table +
         " t WHERE t.uuid IS NOT NULL AND t.updated_at > ?1";
}

std::expected<void, std::string> export_rows(Database& db, const SyncEntity& e, const vault::VaultKey& data_key,
                                             std::string_view since, std::vector<SyncRecord>& out) {
  const std::string table = e.table;
  auto st = db.prepare(export_query(e));
  if (!st) return std::unexpected("[SYNC] SER_PREP " + table + ": " + st.error());
  if (auto b = st->bind(1, since); !b) return std::unexpected("[SYNC] SER_QUERY " + table + ": " + b.error());
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected("[SYNC] SER_ROW " + table + ": " + more.error());
    if (!*more) return {};
    auto row = text_columns(*st, 3);
    if (!row) return std::unexpected("[SYNC] SER_ROW " + table + ": " + row.error());
    std::string& payload = (*row)[2];
    // The payload holds the row's passwords and keys in the clear: it is wiped once sealed.
    auto blob = encrypt_record_blob(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), data_key);
    wipe_string(payload);
    if (!blob) return std::unexpected(blob.error());
    out.push_back(SyncRecord{std::move((*row)[0]), table, std::move((*row)[1]), false, std::move(*blob)});
  }
}

std::expected<void, std::string> export_tombstones(Database& db, std::string_view since, std::vector<SyncRecord>& out) {
  auto st = db.prepare("SELECT uuid, entity_type, updated_at FROM sync_tombstones WHERE updated_at > ?1");
  if (!st) return std::unexpected("[SYNC] SER_TOMB_PREP: " + st.error());
  if (auto b = st->bind(1, since); !b) return std::unexpected("[SYNC] SER_TOMB_QUERY: " + b.error());
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected("[SYNC] SER_TOMB_ROW: " + more.error());
    if (!*more) return {};
    auto row = text_columns(*st, 3);
    if (!row) return std::unexpected("[SYNC] SER_TOMB_ROW: " + row.error());
    out.push_back(SyncRecord{std::move((*row)[0]), std::move((*row)[1]), std::move((*row)[2]), true, std::nullopt});
  }
}

}  // namespace

std::expected<std::vector<SyncRecord>, std::string> collect_sync_changes(Database& db, const vault::VaultKey& data_key,
                                                                         std::string_view since) {
  std::vector<SyncRecord> out;
  for (const auto& e : SYNC_ENTITIES) {
    if (auto r = export_rows(db, e, data_key, since, out); !r) return std::unexpected(r.error());
  }
  if (auto r = export_tombstones(db, since, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace tessaline::sync
