#include "sync/sync_round.hpp"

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
};

// Runs `body` on the open profile's database under the connection lock, provided the open profile
// is still the one of `epoch`. Blocking: only on the blocking pool.
template <class Body>
auto on_round_profile(DbState& db, std::uint64_t epoch, Body& body) -> decltype(body(std::declval<Database&>())) {
  auto conn = db.conn->lock();
  if (!conn) return std::unexpected(std::string("[STATE] LOCK_CONN"));
  if (!**conn) return db_not_open_error();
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
  return out;
}

// The share's current data key, when the sharing identity is unlocked and the service's grant
// opens with it to a key of the right length; none otherwise (the stored key then serves).
asio::awaitable<std::optional<std::string>> fetch_current_share_key(App& app, cloud::CloudState& service,
                                                                    const std::string& share_id) {
  auto identity = co_await cloud::get_unlocked_identity(service);
  if (!identity) co_return std::nullopt;
  auto grant = co_await cloud::fetch_share_dek(app, service, share_id);
  if (!grant) co_return std::nullopt;
  auto sealed = hex_decode(grant->sealed_dek);
  if (!sealed) co_return std::nullopt;
  X25519PrivateKey own;
  std::copy(identity->bytes.begin() + kX25519KeyLen, identity->bytes.end(), own.bytes.begin());
  auto plain = unseal_from_share(own, *sealed);
  if (!plain || plain->size() != vault::kVaultKeyLen) co_return std::nullopt;
  co_return hex_encode(std::span<const std::uint8_t>(plain->data(), plain->size()));
}

}  // namespace

asio::awaitable<RoundResult> run_profile_sync(App& app, const std::shared_ptr<DbState>& db,
                                              const std::shared_ptr<cloud::CloudState>& service) {
  // 1. The profile the round is for, with the epoch that identifies this opening of it.
  auto selected = selected_profile(*db);
  if (!selected) co_return std::unexpected(selected.error());
  const std::string profile_name = selected->name;
  const std::uint64_t epoch = selected->epoch;

  // 2. Shared or personal.
  auto read_share = [](Database& conn) -> std::expected<std::optional<std::string>, std::string> {
    auto id = read_share_id(conn);
    if (!id) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*id));
  };
  auto share_id = co_await round_step(app, *db, epoch, read_share);
  if (!share_id) co_return std::unexpected(share_id.error());

  // 3. A shared profile first adopts the share's current key: how a key rotated by the owner
  // reaches the members. Only the locks (and a profile switch) stop the round here.
  if (*share_id) {
    auto current = co_await fetch_current_share_key(app, *service, **share_id);
    if (current) {
      auto adopt = [&current](Database& conn) -> std::expected<void, std::string> {
        (void)store_sync_meta(conn, "dek", *current);
        return {};
      };
      auto adopted = co_await round_step(app, *db, epoch, adopt);
      wipe_string(*current);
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
    // A viewer only receives.
    std::vector<SyncRecord> none;
    const std::vector<SyncRecord>& sent = round.share->role == kUserRole ? none : round.records;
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

  // 11. The save, under the same condition.
  const vault::VaultWriteOptions no_options;
  auto saved = co_await vault::save_vault_file_at_epoch(app.runtime().blocking_pool(), db, epoch, no_options);
  if (!saved) {
    if (saved.error() == vault::kProfileChanged) co_return std::unexpected(std::string(kProfileChangedDuringSync));
    co_return std::unexpected(saved.error());
  }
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
