// Joining a share on this machine: accepting an invitation, which proves on the spot that the
// grant opens with the unlocked identity, and importing a share as a new local profile.
#include "lib/hex.hpp"
#include "sync/fresh_profile.hpp"
#include "sync/key_pins.hpp"
#include "sync/share_commands.hpp"
#include "sync/sync.hpp"
#include "sync/sync_command_helpers.hpp"
#include "sync/sync_meta_values.hpp"
#include "sync/sync_response_encoders.hpp"
#include "sync/sync_round.hpp"

namespace tessaline::sync {

namespace {

namespace fs = std::filesystem;
using Task = asio::awaitable<CommandResult>;
using vault::DbState;

constexpr const char* kIdentityLocked = "[SHARE] IDENTITY_LOCKED: unlock your sharing identity first";
constexpr const char* kInviteNotForYou = "[SHARE] UNSEAL_FAILED: this invite wasn't sealed to your current identity";
constexpr const char* kShareNotForYou = "[SHARE] UNSEAL_FAILED: this share wasn't sealed to your identity";

struct OwnerKey {
  std::optional<std::string> email;
  std::optional<std::string> fingerprint;
};

// Before joining: the owner the service names for the share and the key it gives for that owner,
// checked against the key remembered for the address (remembered now at first use), so the user
// can compare its fingerprint with the owner's own. A share the list does not show, or an owner
// the service knows no key for, is answered without a fingerprint.
asio::awaitable<std::expected<OwnerKey, std::string>> owner_key_check(App& app, cloud::CloudState& cloud,
                                                                      const std::string& share_id,
                                                                      const std::optional<std::string>& confirmed) {
  OwnerKey out;
  auto shares = co_await cloud::list_shares_remote(app, cloud);
  if (!shares) co_return std::unexpected(shares.error());
  for (const auto& s : *shares) {
    if (s.share_id == share_id && !s.owner_email.empty()) out.email = s.owner_email;
  }
  if (!out.email) co_return out;
  auto found = co_await cloud::lookup_public_key(app, cloud, *out.email);
  if (!found) co_return std::unexpected(found.error());
  if (!*found) co_return out;
  auto key = decode_public_key_hex((*found)->public_key);
  if (!key) co_return std::unexpected(key.error());
  if (auto pinned = co_await check_service_key(app, *out.email, *key, confirmed); !pinned) {
    co_return std::unexpected(pinned.error());
  }
  out.fingerprint = key_fingerprint(*key);
  co_return out;
}

Task accept_share(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto kept = co_await cloud::get_unlocked_identity(**cloud);
  if (!kept) co_return fail(kIdentityLocked);
  auto confirmed = args.get_opt<std::string>("confirmFingerprint");
  if (!confirmed) co_return fail(confirmed.error());
  auto owner = co_await owner_key_check(app, **cloud, *share_id, *confirmed);
  if (!owner) co_return fail(owner.error());
  // From here on the service counts the account as a member, whether the grant opens or not.
  auto accepted = co_await cloud::accept_share_remote(app, **cloud, *share_id);
  if (!accepted) co_return fail(accepted.error());
  auto data_key = open_share_grant(to_sealing_identity(*kept), accepted->sealed_dek, kInviteNotForYou);
  if (!data_key) co_return fail(data_key.error());
  co_return serialize_role_result(
      RoleResult{std::move(accepted->role), std::move(owner->email), std::move(owner->fingerprint)});
}

// Binds the new profile to the share, while it is still the open one.
std::expected<void, std::string> store_share_binding(DbState& db, std::uint64_t epoch, const std::string& dek_hex,
                                                     const std::string& grant_hex, const std::string& share_id,
                                                     const std::string& role) {
  auto conn = lock_profile_database(db);
  if (!conn) return std::unexpected(conn.error());
  if (db.epoch.load() != epoch) return std::unexpected(std::string(kProfileChangedDuringSync));
  if (auto r = remember_share_key(***conn, dek_hex, grant_hex); !r) {
    return std::unexpected("[SHARE] SET_DEK: " + r.error());
  }
  if (auto r = store_sync_meta(***conn, "share_id", share_id); !r) {
    return std::unexpected("[SHARE] SET_SHARE_ID: " + r.error());
  }
  if (auto r = store_sync_meta(***conn, "share_role", role); !r) {
    return std::unexpected("[SHARE] SET_ROLE: " + r.error());
  }
  return {};
}

Task import_shared_profile(App& app, Args args) {
  auto db = app.states().for_command<DbState>("dbState", args.command());
  if (!db) co_return fail(db.error());
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto local_name = args.get<std::string>("localName");
  if (!local_name) co_return fail(local_name.error());
  auto password_arg = args.get<std::string>("vaultPassword");
  if (!password_arg) co_return fail(password_arg.error());
  SecretString password = SecretString::take(*password_arg);

  auto kept = co_await cloud::get_unlocked_identity(**cloud);
  if (!kept) co_return fail(kIdentityLocked);
  auto grant = co_await cloud::fetch_share_dek(app, **cloud, *share_id);
  if (!grant) co_return fail(grant.error());
  auto data_key = open_share_grant(to_sealing_identity(*kept), grant->sealed_dek, kShareNotForYou);
  if (!data_key) co_return fail(data_key.error());
  std::string dek_hex = hex_encode(data_key->bytes);
  data_key->wipe();

  if (auto valid = vault::validate_profile_name(*local_name); !valid) co_return fail(valid.error());
  if (password.empty()) co_return fail("Password cannot be empty");
  // The open profile is saved before the new one replaces it.
  auto fresh = co_await open_fresh_profile(app, *db, *local_name, password);
  if (!fresh) co_return fail(fresh.error());
  const std::uint64_t epoch = fresh->epoch;

  // The connection lock waits for a save in progress: on the blocking pool.
  DbState* state = db->get();
  const std::string* key_text = &dek_hex;
  const std::string* id_text = &*share_id;
  const std::string* role_text = &grant->role;
  const std::string* grant_text = &grant->sealed_dek;
  auto store = [state, epoch, key_text, grant_text, id_text, role_text] {
    return store_share_binding(*state, epoch, *key_text, *grant_text, *id_text, *role_text);
  };
  auto stored = co_await run_blocking(app.runtime().blocking_pool(), std::move(store));
  wipe_string(dek_hex);
  if (!stored) {
    discard_fresh_profile(**db, *fresh);
    co_return fail(stored.error());
  }

  auto round = co_await run_profile_sync(app, *db, *cloud);
  if (!round) {
    discard_fresh_profile(**db, *fresh);
    co_return fail(round.error());
  }
  co_return serialize_sync_result(*round);
}

}  // namespace

void register_share_join_commands(CommandTable& t) {
  t.add_spawned("accept_share", accept_share);
  t.add_spawned("import_shared_profile", import_shared_profile);
}

}  // namespace tessaline::sync
