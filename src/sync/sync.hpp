// Change tracking of the profile database: the hybrid logical clock, record identities, the SQL
// functions and triggers that stamp every change, the uuid backfill and the profile's data key;
// the export and merge of records, and the key sealing of sharing.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/hex.hpp"
#include "sync/share_seal.hpp"
#include "sync/sync_entities.hpp"
#include "sync/sync_records.hpp"
#include "sync/sync_round.hpp"
#include "vault/vault.hpp"

namespace tessaline::sync {

using vault::Database;

inline constexpr std::uint64_t kClockSkewCapMs = 600000;
inline constexpr const char* kZeroStamp = "000000000000000:00000:0";
inline constexpr const char* kBackfillStamp = "000000000000001:00000:backfill";
inline constexpr const char* kDeviceFileName = "sync_device.json";

// The seven synced tables, in the order the schema set-up and the backfill walk them.
inline constexpr std::array<const char*, 7> kSyncedTables{"folders",  "ssh_keys", "credentials",    "servers",
                                                          "commands", "notes",    "monitor_configs"};

class HlcClock {
 public:
  HlcClock(std::string node_id, std::uint64_t packed) : node_id_(std::move(node_id)), packed_(packed) {}
  const std::string& node_id() const { return node_id_; }
  std::uint64_t packed() const { return packed_.load(); }

  // The next stamp; strictly increasing across threads.
  std::string tick();
  // Moves the clock forward to a received stamp's milliseconds (capped at now + ten minutes).
  void catch_up(std::string_view stamp);

  // Test seam: the wall clock in milliseconds.
  using NowFn = std::uint64_t (*)();
  void set_now_for_test(NowFn f) { now_ = f; }

 private:
  std::uint64_t now() const;
  std::string node_id_;
  std::atomic<std::uint64_t> packed_;
  NowFn now_ = nullptr;
};

std::uint64_t wall_clock_millis();
std::shared_ptr<HlcClock> new_hlc_clock(std::string node_id, std::uint64_t seed_ms);
std::string format_hlc_stamp(std::uint64_t packed, std::string_view node_id);
std::uint64_t parse_hlc_millis(std::string_view stamp);

// This device's node id from "sync_device.json" in `data_dir`, made and stored when missing.
// An empty `data_dir` means the folder could not be resolved: a new id, not stored. Fails, and
// stores nothing, when the secure random source gives no bytes for a new id.
std::expected<std::string, std::string> load_device_node_id(const std::filesystem::path& data_dir);

// A fresh random record identity; fails when the secure random source gives no bytes.
std::expected<std::string, std::string> new_record_uuid();
std::optional<std::string> derive_record_uuid(std::string_view prefix,
                                              const std::vector<std::optional<std::string>>& parts);

// Lower-case hex of bytes and its reader, shared with the ground floor.
using ::tessaline::hex_decode;
using ::tessaline::hex_encode;

// The profile lifecycle's parts (installed as its hooks at start-up): on every open, the clock,
// the SQL functions and triggers, the uuid backfill, the sync_meta table and the data key, setting
// `changed` when any of them altered the database; and a new profile's stored identity.
std::expected<std::shared_ptr<HlcClock>, std::string> track_profile_changes(App& app, Database& db, bool& changed);
std::expected<void, std::string> store_profile_identity(Database& db);

std::expected<void, std::string> register_sync_functions(Database& db, std::shared_ptr<HlcClock> clock);
std::expected<void, std::string> setup_sync_schema(Database& db);
// Gives every synced row without uuid one derived from its natural key; true when any row changed.
std::expected<bool, std::string> backfill_sync_uuids(Database& db);

struct DataKey {
  vault::VaultKey key;
  bool created = false;
};
std::expected<DataKey, std::string> get_or_create_dek(Database& db);

std::expected<std::string, std::string> encrypt_record_blob(std::span<const std::uint8_t> plaintext,
                                                            const vault::VaultKey& key);
std::expected<SecretBytes, std::string> decrypt_record_blob(std::string_view blob, const vault::VaultKey& key);

inline constexpr const char* kEscrowUuid = "0000000000000000000000000000dead";
inline constexpr const char* kEscrowEntity = "dek_escrow";
inline constexpr std::uint8_t kEscrowVersion = 2;
std::expected<SyncRecord, std::string> build_escrow_record(const vault::VaultKey& escrow_key,
                                                           const vault::VaultSalt& salt,
                                                           const vault::VaultKey& data_key);
std::expected<vault::VaultKey, std::string> unwrap_escrow(std::string_view blob, std::string password);

// Every row with a uuid and a stamp above `since`, then every tombstone above it (the empty text
// exports everything), payloads encrypted under the data key. Any failure discards the whole list.
std::expected<std::vector<SyncRecord>, std::string> collect_sync_changes(Database& db, const vault::VaultKey& data_key,
                                                                         std::string_view since);

// Merges received records with the change triggers silenced by the merge flag, so merged rows keep
// the identities and stamps they arrived with. The caller holds the connection for the whole call.
std::expected<void, std::string> merge_remote_records(Database& db, const vault::VaultKey& data_key,
                                                      std::span<const SyncRecord> records, HlcClock& clock);
// The merge itself, in one transaction; only merge_remote_records calls it.
std::expected<void, std::string> apply_sync_records(Database& db, const vault::VaultKey& data_key,
                                                    std::span<const SyncRecord> records, HlcClock& clock);
// Turns the triggers back on; also run at every open, since a flag saved standing would leave
// change tracking off for good.
std::expected<void, std::string> clear_merge_flag(Database& db);

// The commands of profile sync and sharing.
void register_commands(CommandTable& t);

}  // namespace tessaline::sync
