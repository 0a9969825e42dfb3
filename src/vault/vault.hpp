// What other subsystems use of the profile vault: the open profile's state, its saves, the
// profile folder and names, and the commands of the profile lifecycle.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "vault/database.hpp"
#include "vault/db_state.hpp"
#include "vault/vault_file.hpp"

namespace tessaline::vault {

using VoidResult = std::expected<void, std::string>;

inline constexpr const char* kProfilesFolder = "profiles";
inline constexpr std::size_t kMaxProfileNameBytes = 32;
inline constexpr std::size_t kMinMasterPasswordChars = 8;

// Profile folder and names.
std::expected<std::filesystem::path, std::string> profiles_dir(const App& app);
std::expected<std::filesystem::path, std::string> profile_file_path(const App& app, std::string_view name);
VoidResult validate_profile_name(std::string_view name);
std::string sanitize_profile_name(std::string_view stem);
std::expected<std::vector<std::string>, std::string> list_profile_names(const App& app);

// Saves. Neither may be called while the caller holds a DbState lock.
// Blocks for the whole write (serialise, compress, encrypt, write, flush to disk) holding conn,
// key, salt and path: call it only on the blocking pool, never on a runtime thread.
VoidResult save_vault_locked(DbState& state, const VaultWriteOptions& options = {});
// Coroutine parameters are references (the caller awaits at once): by-value parameters of
// coroutines are mishandled by this compiler when the argument is a temporary.
asio::awaitable<VoidResult> save_vault_file(asio::thread_pool& pool, const std::shared_ptr<DbState>& state,
                                            const VaultWriteOptions& options);
// The blocking part of save_vault_file: takes conn, then key, salt and path, in that order.
VoidResult vault_save_task(DbState& state, const VaultWriteOptions& options = {});
// Closes a half-made profile and deletes its file; never fails.
void discard_new_profile(App& app, const std::string& name);

// Opens (or, when it has no file yet, creates) the selected profile.
// Wipes `password`.
asio::awaitable<VoidResult> open_profile_vault(App& app, std::string& password, const std::shared_ptr<DbState>& state,
                                               bool check_strength);

// The open profile's connection handle, or "[STATE] DATABASE_NOT_INITIALIZED" when none is open.
std::shared_ptr<ConnectionLock> connection_handle(DbState& state);

void register_commands(CommandTable& t);

}  // namespace tessaline::vault
