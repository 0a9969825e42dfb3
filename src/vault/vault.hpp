// What other subsystems use of the profile vault: the open profile's state and the one way to
// take its database (`lock_open_database`), its saves, the profile folder and names, the hooks of
// the profile lifecycle, the record cipher and key derivation, the note of which servers' tunnels
// the profile saved itself, and the commands of the profile lifecycle.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/secret.hpp"
#include "vault/blob_cipher.hpp"
#include "vault/database.hpp"
#include "vault/db_state.hpp"
#include "vault/key_derivation.hpp"
#include "vault/secret_bytes.hpp"
#include "vault/tunnel_writes.hpp"
#include "vault/vault_file.hpp"

namespace tessaline::vault {

using VoidResult = std::expected<void, std::string>;

inline constexpr const char* kProfilesFolder = "profiles";
inline constexpr std::size_t kMaxProfileNameBytes = 32;
inline constexpr std::size_t kMinMasterPasswordChars = 8;

// Profile folder and names.
std::expected<std::filesystem::path, std::string> profiles_dir(const App& app);
// Creates the profile folder and the data folder around it, both private to the user (0700);
// either one left open to others by an earlier version is narrowed.
std::error_code create_profiles_dir(const std::filesystem::path& dir);
std::expected<std::filesystem::path, std::string> profile_file_path(const App& app, std::string_view name);
VoidResult validate_profile_name(std::string_view name);
std::string sanitize_profile_name(std::string_view stem);
std::expected<std::vector<std::string>, std::string> list_profile_names(const App& app);
// Removes the temporary files of imports that an ended program left in the profile folder (an
// import writes one beside its target and moves it into place). The setup step calls it at
// start; a folder that cannot be read is left as it is.
void sweep_import_leftovers(const App& app);

// Saves. Neither may be called while the caller holds a DbState lock.
// Blocks for the whole write (serialise, compress, encrypt, write, flush to disk) holding conn,
// key, salt and path: call it only on the blocking pool, never on a runtime thread.
VoidResult save_vault_locked(DbState& state, const VaultWriteOptions& options = {});
// The save for a caller that already holds the connection lock and passes its database: key, salt
// and path are copied under it, in the documented lock order, and the file is written without
// letting go of the connection. Blocks like save_vault_locked.
VoidResult write_held_profile(DbState& state, std::optional<Database>& db, const VaultWriteOptions& options = {});
// Coroutine parameters are references (the caller awaits at once): by-value parameters of
// coroutines are mishandled by this compiler when the argument is a temporary.
asio::awaitable<VoidResult> save_vault_file(asio::thread_pool& pool, const std::shared_ptr<DbState>& state,
                                            const VaultWriteOptions& options);
// The save of work that waited outside the locks (a sync round on the network): writes only while
// the open profile's epoch is still `epoch`, checked under the connection lock; otherwise nothing
// is written and the answer is kProfileChanged.
inline constexpr const char* kProfileChanged = "[STATE] PROFILE_CHANGED";
asio::awaitable<VoidResult> save_vault_file_at_epoch(asio::thread_pool& pool, const std::shared_ptr<DbState>& state,
                                                     const std::uint64_t& epoch, const VaultWriteOptions& options);

// Opens (or, when it has no file yet, creates) the selected profile.
// Wipes `password`.
asio::awaitable<VoidResult> open_profile_vault(App& app, SecretString& password, const std::shared_ptr<DbState>& state,
                                               bool check_strength);
asio::awaitable<VoidResult> open_profile_vault(App& app, std::string& password, const std::shared_ptr<DbState>& state,
                                               bool check_strength);
// Only creates: a file already standing under the selected name is never opened or replaced, and
// the answer is "Profile '{}' already exists". For work that fills a new profile and removes it
// again when it fails, which must know that the file it removes is its own. Wipes `password`.
asio::awaitable<VoidResult> create_profile_vault(App& app, SecretString& password,
                                                 const std::shared_ptr<DbState>& state);

// Clears every part of the open profile (the key wiped), in the order conn, key, salt, path,
// profile, hlc. A refused lock does not stop the others from being cleared; its text
// ("[STATE] LOCK_FAILED_CONN", "..._KEY", "..._SALT", "..._PATH", "..._PROFILE", "..._HLC") is the
// answer, the first one if several are refused.
VoidResult clear_open_profile(DbState& state);

// Work of the subsystems above the vault that the profile lifecycle starts. The composition root
// installs them in each App it builds; a hook that is not installed does nothing.
struct ProfileHooks {
  // Every open, on the loaded database before it is installed: change tracking and the profile's
  // data key. Gives the profile's clock, and sets `changed` when it altered the database.
  std::function<std::expected<std::shared_ptr<sync::HlcClock>, std::string>(App&, Database&, bool& changed)>
      track_changes;
  // Once, right after a new profile was created and opened: its stored identity.
  std::function<VoidResult(Database&)> stamp_new_profile;
  // On close, after the save and before the open profile is cleared: everything that belongs to
  // the open profile (monitors, sessions, their tunnels and prompts).
  std::function<asio::awaitable<void>(App&)> end_profile_work;
};
void set_profile_hooks(App& app, ProfileHooks hooks);
ProfileHooks profile_hooks(const App& app);

void register_commands(CommandTable& t);

}  // namespace tessaline::vault
