// Joining a share on this machine: accepting an invitation, which proves on the spot that the
// grant opens with the unlocked identity, and importing a share as a new local profile.
#include "lib/hex.hpp"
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
// What a save answers when there is no open profile to save.
constexpr const char* kNothingToSave = "[STATE] MISSING_REQUIRED_RESOURCES_FOR_SAVE";
constexpr const char* kNothingLoaded = "[STATE] DATABASE_NOT_INITIALIZED";

Task accept_share(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto kept = co_await cloud::get_unlocked_identity(**cloud);
  if (!kept) co_return fail(kIdentityLocked);
  // From here on the service counts the account as a member, whether the grant opens or not.
  auto accepted = co_await cloud::accept_share_remote(app, **cloud, *share_id);
  if (!accepted) co_return fail(accepted.error());
  auto data_key = open_share_grant(to_sealing_identity(*kept), accepted->sealed_dek, kInviteNotForYou);
  if (!data_key) co_return fail(data_key.error());
  co_return serialize_role_result(RoleResult{std::move(accepted->role)});
}

bool path_taken(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string already_exists(const std::string& name) { return "Profile '" + name + "' already exists"; }

// The import replaces the open profile with the new one: whatever the open one holds that its
// file does not is saved first, and a failed save stops the import before anything changed.
asio::awaitable<std::expected<void, std::string>> save_profile_left_open(App& app, const std::shared_ptr<DbState>& db) {
  const vault::VaultWriteOptions no_options;
  auto saved = co_await vault::save_vault_file(app.runtime().blocking_pool(), db, no_options);
  if (!saved && saved.error() != kNothingToSave && saved.error() != kNothingLoaded) {
    co_return std::unexpected(saved.error());
  }
  co_return std::expected<void, std::string>{};
}

// Binds the new profile to the share, while it is still the open one.
std::expected<void, std::string> store_share_binding(DbState& db, std::uint64_t epoch, const std::string& dek_hex,
                                                     const std::string& share_id, const std::string& role) {
  auto conn = db.conn->lock();
  if (!conn) return std::unexpected(std::string("[STATE] LOCK_CONN"));
  if (!**conn) return db_not_open_error();
  if (db.epoch.load() != epoch) return std::unexpected(std::string(kProfileChangedDuringSync));
  if (auto r = store_sync_meta(***conn, "dek", dek_hex); !r) return std::unexpected("[SHARE] SET_DEK: " + r.error());
  if (auto r = store_sync_meta(***conn, "share_id", share_id); !r) {
    return std::unexpected("[SHARE] SET_SHARE_ID: " + r.error());
  }
  if (auto r = store_sync_meta(***conn, "share_role", role); !r) {
    return std::unexpected("[SHARE] SET_ROLE: " + r.error());
  }
  return {};
}

// Removes the half-made profile: closed only while it is still the open one, its file deleted.
void discard_imported_profile(DbState& db, std::uint64_t epoch, const fs::path& file) {
  if (db.epoch.load() == epoch) (void)vault::clear_open_profile(db);
  std::error_code ec;
  fs::remove(file, ec);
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
  auto dir = vault::profiles_dir(app);
  if (!dir) co_return fail(dir.error());
  if (auto ec = vault::create_profiles_dir(*dir); ec) co_return fail("[FILE] MKDIR_FAILED: " + ec.message());
  auto file = vault::profile_file_path(app, *local_name);
  if (!file) co_return fail(file.error());
  if (path_taken(*file)) co_return fail(already_exists(*local_name));

  if (auto saved = co_await save_profile_left_open(app, *db); !saved) co_return fail(saved.error());
  {
    auto profile = (*db)->profile.lock();
    if (!profile) co_return fail("[STATE] LOCK_FAILED");
    **profile = *local_name;
  }
  auto opened = co_await vault::create_profile_vault(app, password, *db);
  const std::uint64_t epoch = (*db)->epoch.load();
  if (!opened) {
    // A file that appeared under the name meanwhile is someone else's: it stays.
    if (opened.error() == already_exists(*local_name)) {
      (void)vault::clear_open_profile(**db);
    } else {
      discard_imported_profile(**db, epoch, *file);
    }
    co_return fail(opened.error());
  }

  // The connection lock waits for a save in progress: on the blocking pool.
  DbState* state = db->get();
  const std::string* key_text = &dek_hex;
  const std::string* id_text = &*share_id;
  const std::string* role_text = &grant->role;
  auto store = [state, epoch, key_text, id_text, role_text] {
    return store_share_binding(*state, epoch, *key_text, *id_text, *role_text);
  };
  auto stored = co_await run_blocking(app.runtime().blocking_pool(), std::move(store));
  wipe_string(dek_hex);
  if (!stored) {
    discard_imported_profile(**db, epoch, *file);
    co_return fail(stored.error());
  }

  auto round = co_await run_profile_sync(app, *db, *cloud);
  if (!round) {
    discard_imported_profile(**db, epoch, *file);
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
