#include "sync/sync_round.hpp"

#include "sync/share_commands.hpp"
#include "sync/share_reseal.hpp"
#include "sync/sync.hpp"
#include "sync/sync_command_helpers.hpp"
#include "sync/sync_meta_values.hpp"

namespace tessaline::sync {

namespace {

using RoundResult = std::expected<SyncResult, std::string>;
using vault::DbState;

// Every round sends the whole profile and asks for the whole cloud copy.
constexpr const char* kEverything = "";

// What the round copies out of the profile under its locks before it goes to the network.
struct RoundExport {
  std::vector<SyncRecord> records;
  vault::VaultKey data_key;
  std::optional<vault::VaultKey> vault_key;
  std::optional<vault::VaultSalt> vault_salt;
  std::shared_ptr<HlcClock> clock;
  std::optional<ShareMembership> share;
  std::string cloud_profile;
  // The owner's members still waiting for the current key.
  std::vector<std::string> pending_reseals;
};

// Runs `body` on the open profile's database under the connection lock, provided the open profile
// is still the one of `epoch`. Blocking: only on the blocking pool.
template <class Body>
auto on_round_profile(DbState& db, std::uint64_t epoch, Body& body) -> decltype(body(std::declval<Database&>())) {
  auto conn = lock_profile_database(db);
  if (!conn) return std::unexpected(conn.error());
  if (db.epoch.load() != epoch) return std::unexpected(std::string(kProfileChangedDuringSync));
  return body(***conn);
}

// Runs a connection step on the blocking pool and waits for it.
template <class Body>
auto round_step(App& app, DbState& db, std::uint64_t epoch, Body& body)
    -> asio::awaitable<decltype(body(std::declval<Database&>()))> {
  DbState* target = &db;
  Body* work = &body;
  auto task = [target, epoch, work] { return on_round_profile(*target, epoch, *work); };
  auto result = co_await run_blocking(app.runtime().blocking_pool(), std::move(task));
  co_return result;
}

std::expected<RoundExport, std::string> export_for_round(DbState& state, Database& db,
                                                         const std::string& profile_name) {
  RoundExport out;
  {
    auto key = state.key.lock();
    if (!key) return std::unexpected(std::string("[STATE] LOCK_KEY"));
    out.vault_key = **key;
  }
  {
    auto salt = state.salt.lock();
    if (!salt) return std::unexpected(std::string("[STATE] LOCK_SALT"));
    out.vault_salt = **salt;
  }
  auto hlc = state.hlc.lock();
  if (!hlc) return std::unexpected(std::string("[STATE] LOCK_HLC"));
  if (!**hlc) return std::unexpected(std::string("[SYNC] NO_HLC"));
  out.clock = **hlc;

  auto dek = get_or_create_dek(db);
  if (!dek) return std::unexpected(dek.error());
  out.data_key = dek->key;
  auto records = collect_sync_changes(db, out.data_key, kEverything);
  if (!records) return std::unexpected(records.error());
  out.records = std::move(*records);
  out.share = share_id_with_role(read_share_id(db), read_share_role(db));
  out.cloud_profile = string_or_fallback(read_cloud_profile(db), profile_name);
  if (out.share && out.share->role == kOwnerRole) out.pending_reseals = read_pending_reseals(db);
  return out;
}

// What the share's current grant means for this round, decided before anything is exported.
struct ShareKeyCheck {
  // The role the service gives the member now; none when the grant could not be fetched.
  std::optional<std::string> role;
  // A newer key opened from a changed grant (hex), with that grant, to store together.
  std::optional<std::string> adopted_key;
  std::optional<std::string> adopted_grant;
  // Why nothing may be sent this round: the stored key may be one the share has replaced (a
  // member revoked since holds it), so records sealed with it could be lost or read by that member.
  std::optional<std::string> hold_back;
};

// Fetches the share's grant in every shared round (no unlocked identity is needed for that).
// The grant the stored key came from is the current one: go on. It changed: open it with the
// unlocked identity and adopt the key inside, or, locked or unopenable, send nothing this round.
asio::awaitable<ShareKeyCheck> check_share_key(App& app, cloud::CloudState& service, const std::string& share_id,
                                               const std::optional<std::string>& remembered_grant) {
  ShareKeyCheck out;
  auto grant = co_await cloud::fetch_share_dek(app, service, share_id);
  if (!grant) {
    out.hold_back = std::string(kShareKeyUnchecked) + grant.error() + ")";
    co_return out;
  }
  if (!grant->role.empty()) out.role = grant->role;
  if (remembered_grant && *remembered_grant == grant->sealed_dek) co_return out;
  auto identity = co_await cloud::get_unlocked_identity(service);
  if (!identity) {
    out.hold_back = std::string(kUnlockToSyncShare);
    co_return out;
  }
  auto key = open_share_grant(to_sealing_identity(*identity), grant->sealed_dek, kShareKeyNotForYou);
  identity->wipe();
  if (!key) {
    out.hold_back = key.error();
    co_return out;
  }
  out.adopted_key = hex_encode(key->bytes);
  out.adopted_grant = std::move(grant->sealed_dek);
  co_return out;
}

// Set when a replaced share key is taken, cleared once a round has looked at the service's copies.
constexpr const char* kOldKeyCopiesKey = "old_key_copies";

// After this machine took a replaced key: its own changes that the service still holds sealed with
// the old key (sent before the new key reached it, and kept by the service over the same change
// sent again under the new one) are stamped anew, so the next round's copy, sealed with the current
// key, replaces them. Only rows of this editor whose stamp is the service's copy's: a newer change
// is left alone.
std::expected<void, std::string> restamp_copies_under_old_key(Database& db, const vault::VaultKey& key,
                                                              std::span<const SyncRecord> reply) {
  for (const auto& r : reply) {
    if (r.deleted || !r.blob) continue;
    const SyncEntity* e = find_sync_entity(r.entity_type);
    if (!e || decrypt_record_blob(*r.blob, key)) continue;
    const std::string sql = std::string("UPDATE ") + e->table +
                            " SET updated_at = hlc_now() WHERE uuid=?1 AND updated_at=?2 AND edited_by IS "
                            "(SELECT value FROM sync_meta WHERE key='editor_label')";
    if (auto done = db.execute(sql, r.uuid, r.updated_at); !done)
      return std::unexpected("[SYNC] RESTAMP: " + done.error());
  }
  return db.execute("DELETE FROM sync_meta WHERE key=?1", std::string_view(kOldKeyCopiesKey));
}

}  // namespace

asio::awaitable<RoundResult> run_profile_sync(App& app, const std::shared_ptr<DbState>& db,
                                              const std::shared_ptr<cloud::CloudState>& service) {
  // 1. The profile the round is for, with the epoch that identifies this opening of it.
  auto selected = selected_profile(*db);
  if (!selected) co_return std::unexpected(selected.error());
  const std::string profile_name = selected->name;
  const std::uint64_t epoch = selected->epoch;

  // 2. Shared or personal, and the grant the stored key of a shared one came from.
  struct ShareRead {
    std::optional<std::string> share_id;
    std::optional<std::string> grant;
    bool old_key_copies = false;
  };
  auto read_share = [](Database& conn) -> std::expected<ShareRead, std::string> {
    ShareRead out;
    if (auto id = read_share_id(conn)) out.share_id = std::move(*id);
    if (auto g = read_sync_meta(conn, kShareGrantKey)) out.grant = std::move(*g);
    out.old_key_copies = read_sync_meta(conn, kOldKeyCopiesKey).has_value();
    return out;
  };
  auto share = co_await round_step(app, *db, epoch, read_share);
  if (!share) co_return std::unexpected(share.error());

  // 3. A shared profile takes its role and, when the grant changed, the share's current key from
  // the service: how a role change and a key rotated by the owner reach the members. Only the
  // locks (and a profile switch) stop the round here.
  std::optional<std::string> hold_back;
  if (share->share_id) {
    ShareKeyCheck check = co_await check_share_key(app, *service, *share->share_id, share->grant);
    hold_back = check.hold_back;
    if (check.role || check.adopted_key) {
      auto adopt = [&check](Database& conn) -> std::expected<void, std::string> {
        if (check.role) (void)store_sync_meta(conn, "share_role", *check.role);
        if (check.adopted_key && remember_share_key(conn, *check.adopted_key, *check.adopted_grant))
          (void)store_sync_meta(conn, kOldKeyCopiesKey, "1");
        return {};
      };
      auto adopted = co_await round_step(app, *db, epoch, adopt);
      if (check.adopted_key) {
        wipe_string(*check.adopted_key);
        share->old_key_copies = true;
      }
      if (!adopted) co_return std::unexpected(adopted.error());
    }
  }

  // 4-8. Everything the exchange needs, copied under the locks.
  DbState& state = *db;
  auto collect = [&state, &profile_name](Database& conn) { return export_for_round(state, conn, profile_name); };
  auto exported = co_await round_step(app, *db, epoch, collect);
  if (!exported) co_return std::unexpected(exported.error());
  RoundExport& round = *exported;

  // 9. The exchange, no lock held.
  SyncResult counts;
  const std::string since = kEverything;
  std::expected<std::vector<SyncRecord>, std::string> reply = std::unexpected(std::string());
  if (round.share) {
    // A viewer only receives, and so does a member whose key may be out of date.
    std::vector<SyncRecord> none;
    const std::vector<SyncRecord>& sent = round.share->role == kUserRole || hold_back ? none : round.records;
    counts.pushed = sent.size();
    reply = co_await cloud::exchange_share_records(app, *service, round.share->share_id, since, sent);
  } else {
    if (round.vault_key && round.vault_salt) {
      auto escrow = build_escrow_record(*round.vault_key, *round.vault_salt, round.data_key);
      if (!escrow) co_return std::unexpected(escrow.error());
      round.records.push_back(std::move(*escrow));
    }
    counts.pushed = round.records.size();
    const std::optional<std::string> display_name = profile_name;
    reply =
        co_await cloud::exchange_sync_records(app, *service, round.cloud_profile, since, round.records, display_name);
  }
  if (!reply) co_return std::unexpected(reply.error());
  counts.pulled = reply->size();

  // 10. The merge, into the same opening of the profile only.
  const std::vector<SyncRecord>& received = *reply;
  auto merge = [&round, &received](Database& conn) {
    return merge_remote_records(conn, round.data_key, received, *round.clock);
  };
  auto merged = co_await round_step(app, *db, epoch, merge);
  if (!merged) co_return std::unexpected(merged.error());
  if (round.share && share->old_key_copies && !hold_back) {
    auto restamp = [&round, &received](Database& conn) {
      return restamp_copies_under_old_key(conn, round.data_key, received);
    };
    auto restamped = co_await round_step(app, *db, epoch, restamp);
    if (!restamped) co_return std::unexpected(restamped.error());
  }

  // 10b. The owner hands the current key to the members a replacement of it missed: until they
  // have it they write with the old one, which a revoked member holds. Not while this machine's
  // key may be out of date itself.
  std::vector<std::string> still_waiting;
  if (round.share && !hold_back && !round.pending_reseals.empty()) {
    still_waiting =
        co_await resend_pending_keys(app, *service, round.share->share_id, round.pending_reseals, round.data_key.bytes);
    if (still_waiting != round.pending_reseals) {
      auto note = [&still_waiting](Database& conn) { return store_pending_reseals(conn, still_waiting); };
      auto noted = co_await round_step(app, *db, epoch, note);
      if (!noted) co_return std::unexpected(noted.error());
    }
  }

  // 11. The save, under the same condition.
  const vault::VaultWriteOptions no_options;
  auto saved = co_await vault::save_vault_file_at_epoch(app.runtime().blocking_pool(), db, epoch, no_options);
  if (!saved) {
    if (saved.error() == vault::kProfileChanged) co_return std::unexpected(std::string(kProfileChangedDuringSync));
    co_return std::unexpected(saved.error());
  }
  // Received and merged, but nothing sent: the answer says why.
  if (hold_back) co_return std::unexpected(*hold_back);
  // Exchanged, but some members still cannot open what was sent: the answer names them.
  if (!still_waiting.empty()) co_return std::unexpected(reseal_failed(still_waiting));
  co_return counts;
}

RemoteRecordIndex index_remote_records(std::span<const SyncRecord> records) {
  RemoteRecordIndex index;
  index.reserve(records.size());
  for (const auto& r : records) {
    if (r.entity_type == kEscrowEntity) continue;
    index.insert_or_assign(std::string_view(r.uuid), RemoteStamp{r.updated_at, r.entity_type});
  }
  return index;
}

}  // namespace tessaline::sync
