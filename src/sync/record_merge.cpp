// The receiving half of sync: a batch of records from the cloud service merged into the open
// profile, last writer wins by change stamp, in one transaction. A record that cannot be applied
// is skipped and reported on standard error; it never costs the rest of the batch.
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "lib/json_depth.hpp"
#include "sync/sync.hpp"
#include "sync/sync_command_helpers.hpp"

namespace tessaline::sync {

namespace {

constexpr const char* kSetMergeFlag =
    "INSERT INTO sync_flags(key,val) VALUES('merge',1) ON CONFLICT(key) DO UPDATE SET val=1";
constexpr const char* kClearMergeFlag = "UPDATE sync_flags SET val=0 WHERE key='merge'";
constexpr const char* kTombstoneUpsert =
    "INSERT INTO sync_tombstones(uuid, entity_type, updated_at) VALUES (?1,?2,?3)\n"
    "ON CONFLICT(uuid) DO UPDATE SET updated_at=excluded.updated_at, entity_type=excluded.entity_type\n"
    "WHERE excluded.updated_at > sync_tombstones.updated_at";

constexpr const char* kTombstoneDelete = "DELETE FROM sync_tombstones WHERE uuid=?1";

using BoundValue = std::variant<std::monostate, std::int64_t, double, std::string>;

// A link whose target may arrive later in the batch (or be deleted by it): set once more after
// every record is in.
struct PendingLink {
  std::string table;
  std::string record_uuid;
  std::string local_column;
  std::string referenced_table;
  std::string referenced_uuid;
};

// One text read of a single-parameter query; no row, NULL, a value of another type or any failure
// all count as nothing there.
std::optional<std::string> read_text(Database& db, const std::string& sql, std::string_view a,
                                     std::optional<std::string_view> b = std::nullopt) {
  auto st = db.prepare(sql);
  if (!st) return std::nullopt;
  auto bound = b ? st->bind_all(a, *b) : st->bind(1, a);
  if (!bound) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto t = st->column_text(0);
  if (!t) return std::nullopt;
  return std::move(*t);
}

std::optional<std::int64_t> find_local_id(Database& db, std::string_view table, std::string_view uuid) {
  auto st = db.prepare("SELECT id FROM " + std::string(table) + " WHERE uuid=?1");
  if (!st || !st->bind(1, uuid)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto id = st->column_int64(0);
  if (!id) return std::nullopt;
  return *id;
}

// The compact JSON text of a value, as dump() writes it, walked with a stack of its own: dump()
// recurses once per level, and a received value must never be able to exhaust the call stack.
std::string compact_text(const nlohmann::json& root) {
  struct Level {
    const nlohmann::json* value;
    nlohmann::json::const_iterator next;
    bool first;
  };
  std::string out;
  std::vector<Level> open;
  auto enter = [&out, &open](const nlohmann::json& v) {
    if (!v.is_structured()) {
      out += v.dump();
      return;
    }
    out += v.is_object() ? '{' : '[';
    open.push_back({&v, v.cbegin(), true});
  };
  enter(root);
  while (!open.empty()) {
    Level& top = open.back();
    if (top.next == top.value->cend()) {
      out += top.value->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (!top.first) out += ',';
    top.first = false;
    auto it = top.next++;
    if (top.value->is_object()) {
      out += nlohmann::json(it.key()).dump();
      out += ':';
    }
    enter(*it);  // may grow `open`: `top` is not used after this
  }
  return out;
}

BoundValue bound_value(const nlohmann::json& v) {
  using nlohmann::json;
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return std::monostate{};
    case json::value_t::boolean:
      return std::int64_t{v.get<bool>() ? 1 : 0};
    case json::value_t::number_integer:
      return v.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case json::value_t::number_float:
      return v.get<double>();
    case json::value_t::string:
      return v.get<std::string>();
    default:  // arrays, objects and binary values are stored as their compact JSON text
      return compact_text(v);
  }
}

// What the readers of a column can read back. SQLite stores what it is given (an INTEGER column
// keeps a text or a real as it comes), and one such row makes a whole list unreadable, so a merged
// value of a kind its reader refuses is never stored. Text columns take any scalar: their affinity
// turns numbers into text.
enum class ColumnKind { kText, kInt32, kFlag, kJsonText };

struct ColumnRule {
  std::string_view table;
  std::string_view column;
  ColumnKind kind;
};

constexpr ColumnRule kColumnRules[] = {
    {"servers", "port", ColumnKind::kInt32},
    {"servers", "proxy_port", ColumnKind::kInt32},
    {"servers", "position", ColumnKind::kInt32},
    {"servers", "autostart", ColumnKind::kFlag},
    {"servers", "tunnels", ColumnKind::kJsonText},
    {"servers", "mirrors", ColumnKind::kJsonText},
    {"monitor_configs", "enabled_metrics", ColumnKind::kJsonText},
    {"monitor_configs", "custom_metrics", ColumnKind::kJsonText},
};

ColumnKind column_kind(std::string_view table, std::string_view column) {
  for (const auto& r : kColumnRules) {
    if (r.table == table && r.column == column) return r.kind;
  }
  return ColumnKind::kText;
}

// Why the column's reader could not read the value back, or empty when it can. NULL is left to the
// schema: a NOT NULL column refuses it in the upsert.
std::string unreadable_reason(std::string_view table, std::string_view column, const BoundValue& v) {
  if (std::holds_alternative<std::monostate>(v)) return {};
  const auto* integer = std::get_if<std::int64_t>(&v);
  switch (column_kind(table, column)) {
    case ColumnKind::kText:
      return {};
    case ColumnKind::kInt32:
      if (!integer) return "an integer is expected";
      if (*integer < std::numeric_limits<std::int32_t>::min() || *integer > std::numeric_limits<std::int32_t>::max()) {
        return "the integer is outside the signed 32-bit range";
      }
      return {};
    case ColumnKind::kFlag:
      if (!integer || (*integer != 0 && *integer != 1)) return "0 or 1 is expected";
      return {};
    case ColumnKind::kJsonText: {
      const auto* text = std::get_if<std::string>(&v);
      if (!text) return {};  // a number is stored as its text, which is JSON
      if (json_text_depth_overflow(*text) != std::string_view::npos) {
        return "the JSON text nests deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      }
      if (!nlohmann::json::accept(*text)) return "the text is not JSON";
      return {};
    }
  }
  return {};
}

vault::DbResult<void> bind_value(vault::Statement& st, int index, const BoundValue& v) {
  return std::visit(
      [&](const auto& x) -> vault::DbResult<void> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return st.bind(index, std::nullopt);
        } else {
          return st.bind(index, x);
        }
      },
      v);
}

void report(const char* what, const SyncRecord& r, const std::string& reason) {
  std::string line =
      std::string("[SYNC] skipped ") + what + " uuid=" + r.uuid + " type=" + r.entity_type + ": " + reason + "\n";
  std::fputs(line.c_str(), stderr);
}

// Rolls an unfinished transaction back, so that a failure on the way out never leaves the
// profile connection inside an open transaction.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) (void)db_.exec("ROLLBACK");
  }
  vault::DbResult<void> begin() {
    auto r = db_.exec("BEGIN DEFERRED");
    open_ = r.has_value();
    return r;
  }
  vault::DbResult<void> commit() {
    auto r = db_.exec("COMMIT");
    if (r) open_ = false;
    return r;
  }

 private:
  Database& db_;
  bool open_ = false;
};

class Merge {
 public:
  Merge(Database& db, const vault::VaultKey& key) : db_(db), key_(key) {}

  // One record of type `e`: applied when it is newer than the stored row and its tombstone.
  void apply_record(const SyncEntity& e, const SyncRecord& r) {
    const std::string table = e.table;
    if (auto local = read_text(db_, "SELECT updated_at FROM " + table + " WHERE uuid=?1", r.uuid);
        local && *local >= r.updated_at) {
      return;
    }
    if (auto tomb =
            read_text(db_, "SELECT updated_at FROM sync_tombstones WHERE uuid=?1 AND entity_type=?2", r.uuid, table);
        tomb && *tomb >= r.updated_at) {
      return;
    }
    if (!r.blob) return skip_record(r, "[SYNC] ENTITY_NO_BLOB");
    auto plain = decrypt_record_blob(*r.blob, key_);
    if (!plain) return skip_record(r, plain.error());
    nlohmann::json payload;
    std::vector<BoundValue> values{r.uuid, r.updated_at, std::int64_t{0}};
    // Payload texts hold passwords and keys in the clear: wiped on every way out.
    struct Wipe {
      nlohmann::json& payload;
      std::vector<BoundValue>& values;
      ~Wipe() {
        for (auto& v : values) {
          if (auto* s = std::get_if<std::string>(&v)) wipe_string(*s);
        }
        if (!payload.is_object()) return;
        for (auto& member : payload) {
          if (member.is_string()) wipe_string(member.get_ref<std::string&>());
        }
      }
    } wipe{payload, values};
    // Checked before it is parsed: a value nested past the bound of every other JSON way in
    // is refused whole, like a payload that is not JSON.
    const std::string_view plain_text(reinterpret_cast<const char*>(plain->data()), plain->size());
    if (auto deep = json_text_depth_error(plain_text); !deep.empty()) {
      return skip_record(r, "[SYNC] PAYLOAD_JSON: " + deep);
    }
    try {
      payload = nlohmann::json::parse(plain->begin(), plain->end());
    } catch (const nlohmann::json::exception& ex) {
      return skip_record(r, std::string("[SYNC] PAYLOAD_JSON: ") + ex.what());
    }
    if (!payload.is_object()) return skip_record(r, "[SYNC] PAYLOAD_NOT_OBJ");

    std::vector<std::string> columns{"uuid", "updated_at", "deleted"};
    bool keep_local_position = false;
    for (const char* c : e.columns) {
      auto it = payload.find(c);
      BoundValue v = it == payload.end() ? BoundValue{} : bound_value(*it);
      // A server sent without its place in the list keeps the place it has here.
      if (std::string_view(c) == "position" && std::holds_alternative<std::monostate>(v)) {
        v = std::int64_t{0};
        keep_local_position = true;
      }
      columns.emplace_back(c);
      values.push_back(std::move(v));
      if (auto why = unreadable_reason(table, c, values.back()); !why.empty()) {
        return skip_record(r, "[SYNC] UNREADABLE_VALUE " + table + "." + c + ": " + why);
      }
    }
    for (const auto& link : e.links) {
      auto it = payload.find(link.payload_key);
      BoundValue v;
      if (it != payload.end() && it->is_string()) {
        const auto target = it->get<std::string>();
        auto id = find_local_id(db_, link.referenced_table, target);
        if (link.required && !id) return;
        if (id) v = *id;
        if (!link.required) pending_.push_back({table, r.uuid, link.local_column, link.referenced_table, target});
      } else if (link.required) {
        return;
      }
      columns.emplace_back(link.local_column);
      values.push_back(std::move(v));
    }

    std::string names;
    std::string marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      names += (i ? "," : "") + columns[i];
      marks += i ? ",?" : "?";
    }
    std::string set;
    for (const auto& item : upsert_set_clause(columns, table, keep_local_position)) {
      set += (set.empty() ? "" : ",") + item;
    }
    const std::string sql =
        "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ") ON CONFLICT(uuid) DO UPDATE SET " + set;
    auto st = db_.prepare(sql);
    vault::DbResult<void> done = st ? vault::DbResult<void>{} : std::unexpected(st.error());
    for (std::size_t i = 0; done && i < values.size(); ++i) done = bind_value(*st, static_cast<int>(i + 1), values[i]);
    if (done) done = st->run();
    if (!done) return skip_record(r, "[SYNC] UPSERT " + table + ": " + done.error());
    // The record is newer than any deletion of it here: the row is live, so the tombstone goes
    // (a uuid exported both live and deleted would never be in step).
    if (auto gone = db_.execute(kTombstoneDelete, r.uuid); !gone) {
      std::string line = "[SYNC] tombstone not cleared uuid=" + r.uuid + ": " + gone.error() + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }

  void apply_tombstone(const SyncRecord& r) {
    const std::string table = r.entity_type;
    auto local = read_text(db_, "SELECT updated_at FROM " + table + " WHERE uuid=?1", r.uuid);
    // A row changed at or after the deletion stays, and the deletion is not kept beside it: a
    // uuid is either live or deleted, the newer state winning.
    if (local && *local >= r.updated_at) return;
    if (auto up = db_.execute(kTombstoneUpsert, r.uuid, r.entity_type, r.updated_at); !up) {
      return skip_tombstone(r, "[SYNC] TOMB_UPSERT: " + up.error());
    }
    if (!local) return;
    if (auto del = db_.execute("DELETE FROM " + table + " WHERE uuid=?1", r.uuid); !del) {
      skip_tombstone(r, "[SYNC] TOMB_DELETE: " + del.error());
    }
  }

  void fix_links() {
    for (const auto& p : pending_) {
      std::optional<std::int64_t> id = find_local_id(db_, p.referenced_table, p.referenced_uuid);
      auto r = db_.execute("UPDATE " + p.table + " SET " + p.local_column + "=?1 WHERE uuid=?2", id, p.record_uuid);
      if (!r) {
        std::string line = "[SYNC] fk fixup skipped " + p.table + "." + p.local_column + " uuid=" + p.record_uuid +
                           ": " + r.error() + "\n";
        std::fputs(line.c_str(), stderr);
      }
    }
  }

  std::uint64_t skipped() const { return skipped_; }

 private:
  void skip_record(const SyncRecord& r, const std::string& reason) {
    ++skipped_;
    report("record", r, reason);
  }
  void skip_tombstone(const SyncRecord& r, const std::string& reason) {
    ++skipped_;
    report("tombstone", r, reason);
  }

  Database& db_;
  const vault::VaultKey& key_;
  std::vector<PendingLink> pending_;
  std::uint64_t skipped_ = 0;
};

}  // namespace

std::expected<void, std::string> clear_merge_flag(Database& db) { return db.exec(kClearMergeFlag); }

std::expected<void, std::string> apply_sync_records(Database& db, const vault::VaultKey& data_key,
                                                    std::span<const SyncRecord> records, HlcClock& clock) {
  // Local edits made after the merge must sort after everything merged, even if the merge fails.
  for (const auto& r : records) clock.catch_up(r.updated_at);

  Transaction tx(db);
  if (auto r = tx.begin(); !r) return std::unexpected("[SYNC] TX_BEGIN: " + r.error());
  Merge merge(db, data_key);
  for (const auto& e : SYNC_ENTITIES) {
    for (const auto& r : records) {
      if (!r.deleted && r.entity_type == e.table) merge.apply_record(e, r);
    }
  }
  for (const auto& r : records) {
    if (r.deleted && find_sync_entity(r.entity_type)) merge.apply_tombstone(r);
  }
  merge.fix_links();
  if (auto r = tx.commit(); !r) return std::unexpected("[SYNC] TX_COMMIT: " + r.error());
  if (merge.skipped() > 0) {
    std::string line = "[SYNC] merge committed with " + std::to_string(merge.skipped()) + " record(s) skipped\n";
    std::fputs(line.c_str(), stderr);
  }
  return {};
}

std::expected<void, std::string> merge_remote_records(Database& db, const vault::VaultKey& data_key,
                                                      std::span<const SyncRecord> records, HlcClock& clock) {
  if (auto r = db.exec(kSetMergeFlag); !r) return std::unexpected("[SYNC] MERGE_ON: " + r.error());
  // Cleared whatever the merge did; a flag left standing by a failed clear is cleared again at
  // the next open, so change tracking never stays off across a restart.
  struct ClearFlag {
    Database& db;
    ~ClearFlag() { (void)clear_merge_flag(db); }
  } clear{db};
  return apply_sync_records(db, data_key, records, clock);
}

}  // namespace tessaline::sync
