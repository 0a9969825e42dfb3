// Bringing a personal profile from the cloud service onto this device: the cloud copy's escrow
// record opens with the vault password alone, a new profile is made under that password with the
// escrowed data key and the cloud name, and one sync round fills it. A restore that fails once its
// profile exists removes that profile again, and only that one: it never opens, fills or deletes a
// file it did not make, and never closes a profile the user opened meanwhile.
#include "lib/unicode_space.hpp"
#include "sync/fresh_profile.hpp"
#include "sync/sync.hpp"
#include "sync/sync_command_helpers.hpp"
#include "sync/sync_command_tables.hpp"
#include "sync/sync_meta_values.hpp"
#include "sync/sync_response_encoders.hpp"

namespace tessaline::sync {

namespace {

namespace fs = std::filesystem;
using Task = asio::awaitable<CommandResult>;
using vault::DbState;

constexpr const char* kNoProfileName = "[SYNC] NO_PROFILE_NAME";
constexpr const char* kNoEscrow =
    "[SYNC] NO_ESCROW: no restorable copy of that profile in your cloud. Open it on the original device and sync "
    "once, then try again.";
constexpr const char* kWrongPassword = "[SYNC] ESCROW_UNSEAL_FAILED: wrong password for this profile";

// The escrow record of a cloud copy: the first one, by its fixed identity.
const SyncRecord* find_escrow(const std::vector<SyncRecord>& records) {
  for (const auto& r : records) {
    if (r.entity_type == kEscrowEntity && r.uuid == kEscrowUuid) return &r;
  }
  return nullptr;
}

// The data key of the escrow blob, derived and decrypted on the blocking pool.
asio::awaitable<std::expected<vault::VaultKey, std::string>> open_escrow(App& app, const std::string& blob,
                                                                         const SecretString& password) {
  const std::string* sealed = &blob;
  const SecretString* secret = &password;
  auto task = [sealed, secret]() -> std::expected<vault::VaultKey, std::string> {
    try {
      auto key = unwrap_escrow(*sealed, std::string(secret->view()));
      if (!key) return std::unexpected(std::string(kWrongPassword));
      return key;
    } catch (const std::exception& e) {
      return std::unexpected(std::string("[SYNC] ESCROW_JOIN: ") + e.what());
    }
  };
  auto key = co_await run_blocking(app.runtime().blocking_pool(), std::move(task));
  co_return key;
}

// Stores the escrowed key and the cloud name in the new profile, while it is still the open one.
std::expected<void, std::string> store_restored_meta(DbState& db, std::uint64_t epoch, const std::string& dek_hex,
                                                     const std::string& cloud_profile) {
  auto conn = lock_profile_database(db);
  if (!conn) return std::unexpected(conn.error());
  if (db.epoch.load() != epoch) return std::unexpected(std::string(kProfileChangedDuringSync));
  if (auto r = store_sync_meta(***conn, "dek", dek_hex); !r) return std::unexpected("[SYNC] SET_DEK: " + r.error());
  if (auto r = store_sync_meta(***conn, "cloud_profile", cloud_profile); !r) {
    return std::unexpected("[SYNC] SET_CLOUD_PROFILE: " + r.error());
  }
  return {};
}

Task restore_personal_profile(App& app, Args args) {
  auto db = app.states().for_command<DbState>("dbState", args.command());
  if (!db) co_return fail(db.error());
  auto service = app.states().for_command<cloud::CloudState>("cloud", args.command());
  if (!service) co_return fail(service.error());
  auto cloud_arg = args.get<std::string>("cloudProfile");
  if (!cloud_arg) co_return fail(cloud_arg.error());
  auto local_name = args.get<std::string>("localName");
  if (!local_name) co_return fail(local_name.error());
  auto password_arg = args.get<std::string>("vaultPassword");
  if (!password_arg) co_return fail(password_arg.error());
  SecretString password = SecretString::take(*password_arg);

  std::string cloud_profile(trim_unicode(*cloud_arg));
  if (cloud_profile.empty()) co_return fail(kNoProfileName);
  if (auto valid = vault::validate_profile_name(*local_name); !valid) co_return fail(valid.error());
  if (password.empty()) co_return fail("Password cannot be empty");

  // The cloud copy, only searched for its escrow record here; the round below merges it.
  const std::vector<SyncRecord> nothing;
  const std::string since;
  const std::optional<std::string> no_name;
  auto copy = co_await cloud::exchange_sync_records(app, **service, cloud_profile, since, nothing, no_name);
  if (!copy) co_return fail(copy.error());
  const SyncRecord* escrow = find_escrow(*copy);
  if (!escrow || !escrow->blob) co_return fail(kNoEscrow);
  const std::string blob = *escrow->blob;
  copy->clear();
  auto dek = co_await open_escrow(app, blob, password);
  if (!dek) co_return fail(dek.error());
  std::string dek_hex = hex_encode(dek->bytes);

  auto fresh = co_await open_fresh_profile(app, *db, *local_name, password);
  if (!fresh) co_return fail(fresh.error());
  const std::uint64_t epoch = fresh->epoch;

  DbState* state = db->get();
  const std::string* key_text = &dek_hex;
  const std::string* name_text = &cloud_profile;
  auto store = [state, epoch, key_text, name_text] {
    return store_restored_meta(*state, epoch, *key_text, *name_text);
  };
  auto stored = co_await run_blocking(app.runtime().blocking_pool(), std::move(store));
  wipe_string(dek_hex);
  if (!stored) {
    discard_fresh_profile(**db, *fresh);
    co_return fail(stored.error());
  }

  auto round = co_await run_profile_sync(app, *db, *service);
  if (!round) {
    discard_fresh_profile(**db, *fresh);
    co_return fail(round.error());
  }
  co_return serialize_sync_result(*round);
}

}  // namespace

void register_restore_commands(CommandTable& t) { t.add_spawned("restore_personal_profile", restore_personal_profile); }

}  // namespace tessaline::sync
