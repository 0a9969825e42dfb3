// The commands that move the user between profiles: list, select, unlock or create, save, lock
// and delete.
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "vault/profile_transfer.hpp"
#include "vault/vault.hpp"

namespace tessaline::vault {

namespace fs = std::filesystem;

namespace {

using Task = asio::awaitable<CommandResult>;

// Reads a text argument that holds a secret into a buffer that wipes itself on every way out of
// the command; the JSON copy is the dispatcher's.
std::expected<SecretString, std::string> secret_arg(const Args& args, std::string_view key) {
  auto text = args.get<std::string>(key);
  if (!text) return std::unexpected(text.error());
  return SecretString::take(*text);
}

Task list_profiles(App& app, Args) {
  auto names = list_profile_names(app);
  if (!names) co_return fail(names.error());
  co_return ok_json(Json(*names));
}

Task check_db_exists(App& app, Args args) {
  auto state = app.states().for_command<DbState>("state", args.command());
  if (!state) co_return fail(state.error());
  std::shared_ptr<DbState> db = *state;
  std::optional<std::string> name;
  {
    auto g = (*state)->profile.lock();
    if (!g) co_return fail("[STATE] LOCK_FAILED_PROFILE");
    name = **g;
  }
  if (!name) co_return ok_json(Json(false));
  auto path = profile_file_path(app, *name);
  if (!path) co_return fail(path.error());
  co_return ok_json(Json(file_exists(*path)));
}

Task select_profile(App& app, Args args) {
  auto state = app.states().for_command<DbState>("state", args.command());
  if (!state) co_return fail(state.error());
  std::shared_ptr<DbState> db = *state;
  auto name = args.get<std::string>("name");
  if (!name) co_return fail(name.error());
  if (auto v = validate_profile_name(*name); !v) co_return fail(v.error());
  {
    auto g = (*state)->profile.lock();
    if (!g) co_return fail("[STATE] LOCK_FAILED");
    **g = *name;
    (*state)->epoch.fetch_add(1);
  }
  auto path = profile_file_path(app, *name);
  if (!path) co_return fail(path.error());
  co_return ok_json(Json(file_exists(*path)));
}

Task setup_master_db(App& app, Args args) {
  auto state = app.states().for_command<DbState>("state", args.command());
  if (!state) co_return fail(state.error());
  std::shared_ptr<DbState> db = *state;
  auto password = secret_arg(args, "password");
  if (!password) co_return fail(password.error());
  auto r = co_await open_profile_vault(app, *password, db, true);
  if (!r) co_return fail(r.error());
  co_return ok_null();
}

// Stores a new profile's identity (the same id names its cloud profile) and saves the profile.
CommandResult store_profile_identity(const App& app, DbState& state) {
  {
    auto conn = lock_open_database(state, "[STATE] LOCK_CONN", "[STATE] DB_NOT_OPEN");
    if (!conn) return fail(conn.error());
    if (auto stamp = profile_hooks(app).stamp_new_profile) {
      if (auto r = stamp(***conn); !r) return fail(r.error());
    }
  }
  if (auto r = save_vault_locked(state); !r) return fail(r.error());
  return ok_null();
}

Task create_profile(App& app, Args args) {
  auto state = app.states().for_command<DbState>("state", args.command());
  if (!state) co_return fail(state.error());
  std::shared_ptr<DbState> db = *state;
  auto name = args.get<std::string>("name");
  if (!name) co_return fail(name.error());
  auto password = secret_arg(args, "password");
  if (!password) co_return fail(password.error());
  if (auto v = validate_profile_name(*name); !v) co_return fail(v.error());
  if (password->empty()) co_return fail("Password cannot be empty");
  auto dir = profiles_dir(app);
  if (!dir) co_return fail(dir.error());
  if (auto ec = create_profiles_dir(*dir); ec) co_return fail("[FILE] MKDIR_FAILED: " + ec.message());
  auto path = profile_file_path(app, *name);
  if (!path) co_return fail(path.error());
  if (file_exists(*path)) co_return fail("Profile '" + *name + "' already exists");
  {
    auto g = (*state)->profile.lock();
    if (!g) co_return fail("[STATE] LOCK_FAILED");
    **g = *name;
  }
  auto opened = co_await open_profile_vault(app, *password, db, true);
  if (!opened) co_return fail(opened.error());
  // The identity rows and the save take the connection lock and write the file: on the blocking
  // pool.
  DbState& opened_state = **state;
  auto store_identity = [&app, &opened_state] { return store_profile_identity(app, opened_state); };
  CommandResult stored = co_await run_blocking(app.runtime().blocking_pool(), std::move(store_identity));
  co_return stored;
}

Task persist_vault(App& app, Args args) {
  auto state = app.states().for_command<DbState>("state", args.command());
  if (!state) co_return fail(state.error());
  std::shared_ptr<DbState> db = *state;
  const VaultWriteOptions no_options;
  auto r = co_await save_vault_file(app.runtime().blocking_pool(), db, no_options);
  if (!r) co_return fail(r.error());
  co_return ok_null();
}

// A save that fails only because no profile is open has nothing to lose.
bool nothing_to_save(const std::string& error) {
  return error == "[STATE] MISSING_REQUIRED_RESOURCES_FOR_SAVE" || error == "[STATE] DATABASE_NOT_INITIALIZED";
}

Task close_profile(App& app, Args args) {
  auto state = app.states().for_command<DbState>("state", args.command());
  if (!state) co_return fail(state.error());
  std::shared_ptr<DbState> db = *state;

  // Locking must not throw away changes the file does not hold yet: when the save fails, the
  // profile stays open and the user sees why.
  const VaultWriteOptions no_options;
  auto saved = co_await save_vault_file(app.runtime().blocking_pool(), db, no_options);
  if (!saved && !nothing_to_save(saved.error())) co_return fail(saved.error());

  if (auto end_work = profile_hooks(app).end_profile_work) co_await end_work(app);

  if (auto r = clear_open_profile(*db); !r) co_return fail(r.error());
  co_return ok_null();
}

Task delete_profile(App& app, Args args) {
  auto name = args.get<std::string>("name");
  if (!name) co_return fail(name.error());
  if (auto v = validate_profile_name(*name); !v) co_return fail(v.error());
  auto path = profile_file_path(app, *name);
  if (!path) co_return fail(path.error());
  // unlink, not remove: a folder standing where the file should be is not a profile to delete,
  // even when it is empty. A file gone meanwhile is deleted as far as the user can tell.
  if (file_exists(*path) && ::unlink(path->c_str()) != 0 && errno != ENOENT) {
    const std::error_code ec(errno, std::generic_category());
    co_return fail("[FILE] DELETE_PROFILE_FAILED at " + path->string() + ": " + ec.message());
  }
  co_return ok_null();
}

}  // namespace

void register_commands(CommandTable& t) {
  t.add_spawned("list_profiles", list_profiles);
  t.add_spawned("check_db_exists", check_db_exists);
  t.add_spawned("select_profile", select_profile);
  t.add_spawned("create_profile", create_profile);
  t.add_spawned("setup_master_db", setup_master_db);
  t.add_spawned("persist_vault", persist_vault);
  t.add_spawned("close_profile", close_profile);
  t.add_spawned("delete_profile", delete_profile);
  register_transfer_commands(t);
}

}  // namespace tessaline::vault
