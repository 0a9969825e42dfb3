// One sync round of the open profile: export every record and tombstone, one exchange with the
// cloud service, merge of the reply, save of the profile file. A personal profile goes to /sync
// under its cloud name with the escrow copy of its data key; a shared one to /shares/sync under
// its share id, after adopting the share's current data key when the sharing identity is unlocked.
//
// The round waits on the network holding no lock of the profile, so the user may lock it and open
// another meanwhile. It notes the profile's epoch with its name at the start and writes (an adopted
// share key, the merge, the save) only while the epoch is unchanged, checked under the connection
// lock; otherwise it ends with kProfileChangedDuringSync and the profile now open is untouched.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cloud/cloud.hpp"
#include "lib/app.hpp"
#include "sync/sync_records.hpp"
#include "vault/vault.hpp"

namespace tessaline::sync {

inline constexpr const char* kProfileChangedDuringSync =
    "[SYNC] PROFILE_CHANGED: the open profile changed during sync; nothing was written";

// The answers of a shared round that received and merged but sent nothing, because the share's
// key may have been replaced since the stored one was taken.
inline constexpr const char* kUnlockToSyncShare =
    "[SHARE] IDENTITY_LOCKED: unlock your sharing identity to sync this shared profile";
inline constexpr const char* kShareKeyUnchecked =
    "[SHARE] KEY_UNCHECKED: nothing was sent, the share's current key could not be fetched (";
inline constexpr const char* kShareKeyNotForYou =
    "[SHARE] UNSEAL_FAILED: nothing was sent, the share's current key wasn't sealed to your identity";

// Coroutine parameters are references: the caller awaits at once.
asio::awaitable<std::expected<SyncResult, std::string>> run_profile_sync(
    App& app, const std::shared_ptr<vault::DbState>& db, const std::shared_ptr<cloud::CloudState>& service);

// A received record's stamp and type by uuid, the escrow record left out; the last record of a
// uuid wins. The views point into `records`, which must outlive the index.
struct RemoteStamp {
  std::string_view updated_at;
  std::string_view entity_type;
};
using RemoteRecordIndex = std::unordered_map<std::string_view, RemoteStamp>;
RemoteRecordIndex index_remote_records(std::span<const SyncRecord> records);

}  // namespace tessaline::sync
