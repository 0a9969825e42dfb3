// Making a share of the open profile, inviting other accounts to it, and the lists of the
// account's shares and of one share's members as the cloud service knows them.
#include <algorithm>

#include "lib/hex.hpp"
#include "lib/unicode_space.hpp"
#include "sync/key_pins.hpp"
#include "sync/share_commands.hpp"
#include "sync/sync.hpp"
#include "sync/sync_command_helpers.hpp"
#include "sync/sync_meta_values.hpp"
#include "sync/sync_response_encoders.hpp"

namespace tessaline::sync {

namespace {

using Task = asio::awaitable<CommandResult>;

constexpr std::size_t kMaxShareNameChars = 64;
constexpr const char* kBadName = "[SHARE] BAD_NAME: 1-64 characters";
constexpr const char* kOwnerIdentityLocked = "[SHARE] IDENTITY_LOCKED: set up your sharing identity first";
constexpr const char* kInviterIdentityLocked = "[SHARE] IDENTITY_LOCKED";
constexpr const char* kAlreadyShared =
    "[SHARE] ALREADY_SHARED: this profile is already shared \xE2\x80\x94 stop sharing first if you want a new share.";
constexpr const char* kBadRole = "[SHARE] BAD_ROLE: role must be 'editor' or 'user'";
constexpr const char* kUnsealSelf =
    "[SHARE] UNSEAL_SELF: cannot open your own grant \xE2\x80\x94 your identity may have changed";
constexpr const char* kNoAccount = "[SHARE] NO_ACCOUNT: that email hasn't set up sharing yet";
// The share is registered while no lock is held; if another profile was opened meanwhile, its
// sync metadata must not be bound to a share made from the one before.
constexpr const char* kProfileChanged =
    "[SHARE] PROFILE_CHANGED: another profile was opened while the share was made; it was not recorded";

std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::expected<std::shared_ptr<vault::DbState>, std::string> db_state_for(App& app, const Args& args) {
  return app.states().for_command<vault::DbState>("dbState", args.command());
}

// A failed read counts as not shared: only a stored text binds the profile to a share.
bool holds_share_id(Database& db) {
  auto st = db.prepare("SELECT value FROM sync_meta WHERE key='share_id'");
  if (!st) return false;
  auto row = st->step();
  if (!row || !*row) return false;
  return st->column_text(0).has_value();
}

struct Unshared {
  vault::VaultKey data_key;
  std::uint64_t epoch = 0;
};

// Under the connection lock: refuses a profile that is already shared, then takes (or makes)
// its data key. Notes the epoch of the open profile, to record the share only in that one.
std::expected<Unshared, std::string> read_unshared_profile(vault::DbState& state) {
  auto conn = lock_profile_database(state);
  if (!conn) return std::unexpected(conn.error());
  Database& db = ***conn;
  if (holds_share_id(db)) return std::unexpected(std::string(kAlreadyShared));
  auto dek = get_or_create_dek(db);
  if (!dek) return std::unexpected(dek.error());
  return Unshared{dek->key, state.epoch.load()};
}

std::expected<void, std::string> record_share(vault::DbState& state, std::uint64_t epoch, const std::string& share_id,
                                              const std::string& name, const std::string& grant_hex) {
  auto conn = lock_profile_database(state);
  if (!conn) return std::unexpected(conn.error());
  if (state.epoch.load() != epoch) return std::unexpected(std::string(kProfileChanged));
  Database& db = ***conn;
  if (auto r = db.execute(
          "INSERT INTO sync_meta(key,value) VALUES('share_id',?1) ON CONFLICT(key) DO UPDATE SET value=excluded.value",
          share_id);
      !r) {
    return std::unexpected("[SHARE] STORE_SHARE_ID: " + r.error());
  }
  if (auto r = db.execute("INSERT INTO sync_meta(key,value) VALUES('share_name',?1) ON CONFLICT(key) DO UPDATE SET "
                          "value=excluded.value",
                          name);
      !r) {
    return std::unexpected("[SHARE] STORE_SHARE_NAME: " + r.error());
  }
  if (auto r = db.exec("INSERT INTO sync_meta(key,value) VALUES('share_role','owner') ON CONFLICT(key) DO UPDATE SET "
                       "value=excluded.value");
      !r) {
    return std::unexpected("[SHARE] STORE_ROLE: " + r.error());
  }
  // The key stays the one it was; the grant says the service holds it for this owner.
  if (auto r = store_sync_meta(db, kShareGrantKey, grant_hex); !r) {
    return std::unexpected("[SHARE] STORE_GRANT: " + r.error());
  }
  // Until now the profile was its owner's alone, so every server's tunnels are theirs; from now
  // on only a save here makes a text the owner's.
  (void)vault::note_all_tunnels_written_here(db);
  return {};
}

Task share_current_profile(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto db = db_state_for(app, args);
  if (!db) co_return fail(db.error());
  auto name_arg = args.get<std::string>("name");
  if (!name_arg) co_return fail(name_arg.error());
  const std::string name(trim_unicode(*name_arg));
  if (name.empty() || scalar_count(name) > kMaxShareNameChars) co_return fail(kBadName);

  auto identity = co_await cloud::get_unlocked_identity(**cloud);
  if (!identity) co_return fail(kOwnerIdentityLocked);
  // The connection lock waits for a save in progress: on the blocking pool.
  vault::DbState* state = db->get();
  auto read = [state] { return read_unshared_profile(*state); };
  std::expected<Unshared, std::string> profile = co_await run_blocking(app.runtime().blocking_pool(), std::move(read));
  if (!profile) co_return fail(profile.error());

  auto grant = seal_for_member(to_sealing_identity(*identity).public_key(), profile->data_key.bytes);
  if (!grant) co_return fail(grant.error());
  auto share_id = new_record_uuid();
  if (!share_id) co_return fail(share_id.error());
  const std::string grant_hex = hex_encode(*grant);
  auto made = co_await cloud::create_share_remote(app, **cloud, *share_id, name, grant_hex);
  if (!made) co_return fail(made.error());
  if (auto ok = cloud::share_created_or_error(*made); !ok) co_return fail(ok.error());

  const std::uint64_t epoch = profile->epoch;
  const std::string* id_text = &*share_id;
  const std::string* name_text = &name;
  const std::string* grant_text = &grant_hex;
  auto record = [state, epoch, id_text, name_text, grant_text] {
    return record_share(*state, epoch, *id_text, *name_text, *grant_text);
  };
  std::expected<void, std::string> recorded = co_await run_blocking(app.runtime().blocking_pool(), std::move(record));
  if (!recorded) co_return fail(recorded.error());
  const vault::VaultWriteOptions no_options;
  auto saved = co_await vault::save_vault_file_at_epoch(app.runtime().blocking_pool(), *db, epoch, no_options);
  if (!saved) co_return fail(saved.error());
  co_return serialize_share_id_result(ShareIdResult{std::move(*share_id)});
}

Task invite_to_share(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto email = args.get<std::string>("email");
  if (!email) co_return fail(email.error());
  auto role = args.get<std::string>("role");
  if (!role) co_return fail(role.error());
  if (*role != "editor" && *role != "user") co_return fail(kBadRole);

  auto kept = co_await cloud::get_unlocked_identity(**cloud);
  if (!kept) co_return fail(kInviterIdentityLocked);
  const SharingIdentity identity = to_sealing_identity(*kept);
  // The share's key comes from the inviter's own grant, not from whatever profile is open.
  auto own = co_await cloud::fetch_share_dek(app, **cloud, *share_id);
  if (!own) co_return fail(own.error());
  auto data_key = open_share_grant(identity, own->sealed_dek, kUnsealSelf);
  if (!data_key) co_return fail(data_key.error());

  auto invitee = co_await cloud::lookup_public_key(app, **cloud, *email);
  if (!invitee) co_return fail(invitee.error());
  if (!*invitee) co_return fail(kNoAccount);
  auto public_key = decode_public_key_hex((*invitee)->public_key);
  if (!public_key) co_return fail(public_key.error());
  // The key the service gives must be the one this address had before, unless the user confirmed
  // exactly this new one: a swapped key would let whoever holds it read the share.
  auto confirmed = args.get_opt<std::string>("confirmFingerprint");
  if (!confirmed) co_return fail(confirmed.error());
  if (auto pinned = co_await check_service_key(app, *email, *public_key, *confirmed); !pinned) {
    co_return fail(pinned.error());
  }
  auto grant = seal_for_member(*public_key, data_key->bytes);
  if (!grant) co_return fail(grant.error());
  auto invited = co_await cloud::invite_share_member(app, **cloud, *share_id, *email, *role, hex_encode(*grant));
  if (!invited) co_return fail(invited.error());
  co_return serialize_email_result(EmailResult{(*invitee)->email, key_fingerprint(*public_key)});
}

Task list_shares(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto shares = co_await cloud::list_shares_remote(app, **cloud);
  if (!shares) co_return fail(shares.error());
  co_return encode_share_list_response(std::move(*shares));
}

Task share_member_list(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto members = co_await cloud::fetch_share_members(app, **cloud, *share_id);
  if (!members) co_return fail(members.error());
  // Each member with the fingerprint of the key this machine seals to for that address.
  const std::filesystem::path file = key_pins_path(app);
  std::vector<cloud::MemberInfo>* listed = &*members;
  auto with_keys = [&file, listed] {
    std::vector<MemberEntry> out;
    for (auto& m : *listed) {
      std::optional<std::string> fingerprint;
      if (auto pinned = pinned_key(file, m.email); pinned && *pinned) {
        if (auto bytes = hex_decode(**pinned)) fingerprint = key_fingerprint(*bytes);
      }
      out.push_back(MemberEntry{std::move(m), std::move(fingerprint)});
    }
    return out;
  };
  std::vector<MemberEntry> entries = co_await run_blocking(app.runtime().blocking_pool(), std::move(with_keys));
  co_return encode_member_list_response(std::move(entries));
}

}  // namespace

void register_share_member_commands(CommandTable& t) {
  t.add_spawned("share_current_profile", share_current_profile);
  t.add_spawned("invite_to_share", invite_to_share);
  t.add_spawned("list_shares", list_shares);
  t.add_spawned("share_member_list", share_member_list);
}

}  // namespace tessaline::sync
