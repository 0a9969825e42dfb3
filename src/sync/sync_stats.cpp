// The profile panel's sync facts: how many records a round would send, the size of the profile
// file, the servers edited last, and a record-by-record comparison with the cloud copy, which is
// downloaded without sending anything. Nothing is merged or saved.
#include <unordered_map>
#include <unordered_set>

#include "sync/sync.hpp"
#include "sync/sync_command_helpers.hpp"
#include "sync/sync_command_tables.hpp"
#include "sync/sync_meta_values.hpp"
#include "sync/sync_response_encoders.hpp"
#include "sync/sync_row_readers.hpp"

namespace tessaline::sync {

namespace {

using Task = asio::awaitable<CommandResult>;
using vault::DbState;

// The column order is the one next_recent_edit reads, and COALESCE is there because that reader
// refuses NULL. The newest edits are found by comparing stamps as text.
constexpr const char* kRecentEditsSql =
    "SELECT name, COALESCE(edited_by,''), COALESCE(updated_at,'') FROM servers WHERE deleted=0 AND updated_at IS NOT "
    "NULL ORDER BY updated_at DESC LIMIT 5";
constexpr const char* kServerNamesSql = "SELECT uuid, name FROM servers WHERE uuid IS NOT NULL AND deleted=0";
constexpr const char* kServersEntity = "servers";

// Owns its strings, because the records they are moved from are cleared before the comparison
// runs.
struct LocalStamp {
  std::string updated_at;
  std::string entity_type;
};

// What the comparison needs of the local profile, read under the connection lock.
struct LocalFacts {
  // Counted from the collected list, before its records are keyed by uuid.
  std::uint64_t total_records = 0;
  std::unordered_map<std::string, LocalStamp> stamps;
  std::vector<RecentEdit> recent_edits;
  std::unordered_map<std::string, std::string> server_names;
  // When set, the probe asks for the share by its id and cloud_profile is not used.
  std::optional<ShareMembership> share;
  std::string cloud_profile;
};

// Runs a fixed query and hands each row to `take`; failures carry the query's three texts.
template <class Next, class Take>
std::expected<void, std::string> each_row(Database& db, const char* sql, const char* what, Next next, Take take) {
  // `what` becomes part of the error code: "RECENT" gives RECENT_PREP, RECENT_QUERY or RECENT_ROW.
  auto st = db.prepare(sql);
  if (!st) return std::unexpected("[SYNC] " + std::string(what) + "_PREP: " + st.error());
  while (true) {
    auto row = next(st->handle());
    if (!row) {
      // A stepping failure is the query's (no row stands), a column that cannot be read the row's.
      const bool stepping = sqlite3_data_count(st->handle()) == 0;
      return std::unexpected("[SYNC] " + std::string(what) + (stepping ? "_QUERY: " : "_ROW: ") + row.error());
    }
    if (!*row) return {};
    take(std::move(**row));
  }
}

// The caller holds the connection lock for the whole call, so the counts, stamps and names belong
// to one state of the profile. The first failing step ends the read with its error.
std::expected<LocalFacts, std::string> read_local_facts(Database& db, const std::string& profile_name) {
  LocalFacts facts;
  auto dek = get_or_create_dek(db);
  if (!dek) return std::unexpected(dek.error());
  // The empty stamp asks for changes since the beginning, so that the whole profile is compared
  // and not just recent edits.
  auto records = collect_sync_changes(db, dek->key, "");
  if (!records) return std::unexpected(records.error());
  facts.total_records = records->size();
  facts.stamps.reserve(records->size());
  for (auto& r : *records) {
    facts.stamps.insert_or_assign(std::move(r.uuid), LocalStamp{std::move(r.updated_at), std::move(r.entity_type)});
  }
  records->clear();

  auto share_id = read_share_id(db);
  auto role = read_share_role(db);
  facts.cloud_profile = string_or_fallback(read_cloud_profile(db), profile_name);

  auto recent = each_row(db, kRecentEditsSql, "RECENT", next_recent_edit, [&facts](RecentEditRow row) {
    facts.recent_edits.push_back(RecentEdit{std::move(row.name), std::move(row.edited_by), std::move(row.updated_at)});
  });
  if (!recent) return std::unexpected(recent.error());
  auto names = each_row(db, kServerNamesSql, "NAMES", next_server_name, [&facts](ServerNameRow row) {
    facts.server_names.insert_or_assign(std::move(row.uuid), std::move(row.name));
  });
  if (!names) return std::unexpected(names.error());
  facts.share = share_id_with_role(share_id, role);
  return facts;
}

// A path or size that cannot be had gives 0 instead of an error, so the other facts still reach
// the panel.
std::uint64_t file_size_or_zero(App& app, const std::string& profile_name) {
  auto path = vault::profile_file_path(app, profile_name);
  if (!path) return 0;
  std::error_code ec;
  auto size = std::filesystem::file_size(*path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Goes through the local stamps first and then through the cloud records that have no local
// counterpart, so each uuid is counted once. The index holds views into remote_records, which must
// stay unchanged until the return.
SyncDiff compare_with_cloud(const LocalFacts& local, const std::vector<SyncRecord>& remote_records) {
  SyncDiff diff;
  const RemoteRecordIndex remote = index_remote_records(remote_records);
  // Stamps are compared as text, and a side without the record passes an empty one, which sorts
  // before any other. So a record found only here counts as needs_push, one found only in the
  // cloud as needs_pull, and equal stamps as in_sync.
  auto count = [&](std::string_view uuid, std::string_view here, std::string_view there, bool is_server) {
    if (here == there) {
      ++diff.in_sync;
      return;
    }
    if (here > there) {
      ++diff.needs_push;
    } else {
      ++diff.needs_pull;
    }
    // The cap limits just the list of names; the counters above have already been raised. A server
    // without a local name is counted but not listed.
    if (!is_server || diff.out_of_sync_nodes.size() >= kMaxOutOfSyncNodes || local.server_names.empty()) return;
    if (auto it = local.server_names.find(std::string(uuid)); it != local.server_names.end()) {
      diff.out_of_sync_nodes.push_back(it->second);
    }
  };
  for (const auto& [uuid, stamp] : local.stamps) {
    auto it = remote.find(uuid);
    std::string_view there = it == remote.end() ? std::string_view() : it->second.updated_at;
    // It is enough that one side calls the record a server, since the two copies may carry
    // different types.
    bool is_server =
        stamp.entity_type == kServersEntity || (it != remote.end() && it->second.entity_type == kServersEntity);
    count(uuid, stamp.updated_at, there, is_server);
  }
  for (const auto& [uuid, stamp] : remote) {
    if (local.stamps.contains(std::string(uuid))) continue;
    count(uuid, std::string_view(), stamp.updated_at, stamp.entity_type == kServersEntity);
  }
  return diff;
}

Task profile_sync_stats(App& app, Args args) {
  auto db = app.states().for_command<DbState>("dbState", args.command());
  if (!db) co_return fail(db.error());
  auto service = app.states().for_command<cloud::CloudState>("cloud", args.command());
  if (!service) co_return fail(service.error());

  auto selected = selected_profile(**db);
  if (!selected) co_return fail(selected.error());
  const std::string profile_name = selected->name;

  // The raw pointers stay valid on the pool thread because db and profile_name live in this
  // coroutine's frame, which is suspended until the read has finished.
  DbState* state = db->get();
  const std::string* name = &profile_name;
  // The lock is taken and released inside this function, so it isn't held during the network
  // exchange below.
  auto read = [state, name]() -> std::expected<LocalFacts, std::string> {
    auto conn = lock_profile_database(*state);
    if (!conn) return std::unexpected(conn.error());
    return read_local_facts(***conn, *name);
  };
  // The database read runs on the blocking pool, so it doesn't hold up the thread that drives the
  // coroutines.
  auto local = co_await run_blocking(app.runtime().blocking_pool(), std::move(read));
  if (!local) co_return fail(local.error());

  SyncStats stats;
  stats.total_records = local->total_records;
  stats.recent_edits = std::move(local->recent_edits);
  stats.vault_bytes = file_size_or_zero(app, profile_name);

  // The probe sends nothing; any failure of it only leaves the comparison out.
  const std::vector<SyncRecord> nothing;
  const std::string since;
  // Starts as a failure and is overwritten by whichever exchange runs.
  std::expected<std::vector<SyncRecord>, std::string> remote = std::unexpected(std::string());
  if (local->share) {
    remote = co_await cloud::exchange_share_records(app, **service, local->share->share_id, since, nothing);
  } else {
    const std::optional<std::string> no_name;
    remote = co_await cloud::exchange_sync_records(app, **service, local->cloud_profile, since, nothing, no_name);
  }
  // On failure diff stays unset and the error text is dropped; the local facts are still returned.
  if (remote) stats.diff = compare_with_cloud(*local, *remote);
  co_return serialize_sync_stats(std::move(stats));
}

}  // namespace

void register_stats_commands(CommandTable& t) { t.add_spawned("profile_sync_stats", profile_sync_stats); }

}  // namespace tessaline::sync
