// Gives a record identity to every synced row that has none. The identity is derived from the
// row's natural key so that two devices holding the same older rows agree without talking.
#include <charconv>
#include <set>

#include "sync/sync.hpp"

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

// Text read as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80                   ? 1
                    : (c >= 0xC2 && c <= 0xDF) ? 2
                    : (c >> 4) == 0xE          ? 3
                    : (c >= 0xF0 && c <= 0xF4) ? 4
                                               : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    }
    if (ok && n == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return out;
}

std::string real_text(double v) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

struct BackfillRow {
  std::int64_t key;
  std::vector<std::optional<std::string>> values;
};

std::optional<BackfillRow> read_backfill_row(const vault::Statement& st, int n) {
  if (st.column_type(0) != SQLITE_INTEGER) return std::nullopt;
  if (n + 1 > st.column_count()) return std::nullopt;
  BackfillRow row{sqlite3_column_int64(st.handle(), 0), {}};
  for (int c = 1; c <= n; ++c) {
    switch (st.column_type(c)) {
      case SQLITE_NULL:
        row.values.emplace_back();
        break;
      case SQLITE_INTEGER:
        row.values.emplace_back(std::to_string(sqlite3_column_int64(st.handle(), c)));
        break;
      case SQLITE_FLOAT:
        row.values.emplace_back(real_text(sqlite3_column_double(st.handle(), c)));
        break;
      default: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st.handle(), c));
        auto len = static_cast<std::size_t>(sqlite3_column_bytes(st.handle(), c));
        row.values.emplace_back(lossy_utf8(std::string_view(p ? p : "", len)));
      }
    }
  }
  return row;
}

// Steps from the first row; rows that do not read are left out and a stepping error ends the list.
std::vector<BackfillRow> collect_row_values(vault::Statement& st, int n) {
  std::vector<BackfillRow> rows;
  while (true) {
    auto more = st.step();
    if (!more || !*more) break;
    if (auto row = read_backfill_row(st, n)) rows.push_back(std::move(*row));
  }
  return rows;
}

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
    auto rows = collect_row_values(*st, n);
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
      if (!uuid || given.contains(*uuid)) uuid = new_record_uuid();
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
