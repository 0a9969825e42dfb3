/*
 * Switches the shared database state over to a newly created profile, and undoes that when a later
 * step fails. The order is fixed: refuse a taken name, save the profile open until now, put the
 * new name into the state, then create the vault. The result carries the file path and the epoch
 * read after creation, and discarding compares that epoch with the state's current one before it
 * closes anything.
 */
#include "sync/fresh_profile.hpp"

namespace tessaline::sync {

namespace {

namespace fs = std::filesystem;

// What a save answers when there is no open profile to save.
constexpr const char* kNothingToSave = "[STATE] MISSING_REQUIRED_RESOURCES_FOR_SAVE";
constexpr const char* kNothingLoaded = "[STATE] DATABASE_NOT_INITIALIZED";

// Looks at the link itself, not its target, so a dangling symbolic link also counts as taken.
bool path_taken(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

std::string already_exists(const std::string& name) { return "Profile '" + name + "' already exists"; }

// Having no profile open is no failure: the two errors that say so count as success, and any other
// one stops the switch.
asio::awaitable<std::expected<void, std::string>> save_profile_left_open(App& app,
                                                                         const std::shared_ptr<vault::DbState>& db) {
  const vault::VaultWriteOptions no_options;
  auto saved = co_await vault::save_vault_file(app.runtime().blocking_pool(), db, no_options);
  if (!saved && saved.error() != kNothingToSave && saved.error() != kNothingLoaded) {
    co_return std::unexpected(saved.error());
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace

asio::awaitable<std::expected<FreshProfile, std::string>> open_fresh_profile(App& app,
                                                                             const std::shared_ptr<vault::DbState>& db,
                                                                             const std::string& name,
                                                                             SecretString& password) {
  auto dir = vault::profiles_dir(app);
  if (!dir) co_return std::unexpected(dir.error());
  if (auto ec = vault::create_profiles_dir(*dir); ec) co_return std::unexpected("[FILE] MKDIR_FAILED: " + ec.message());
  auto file = vault::profile_file_path(app, name);
  if (!file) co_return std::unexpected(file.error());
  if (path_taken(*file)) co_return std::unexpected(already_exists(name));

  if (auto kept = co_await save_profile_left_open(app, db); !kept) co_return std::unexpected(kept.error());
  {
    // The save has to come before this, while the state still names the old profile. The block
    // ends before the next co_await so that the lock is not held while the coroutine is suspended.
    auto profile = db->profile.lock();
    if (!profile) co_return std::unexpected(std::string("[STATE] LOCK_FAILED"));
    **profile = name;
  }
  auto opened = co_await vault::create_profile_vault(app, password, db);
  FreshProfile fresh{*file, db->epoch.load()};
  if (!opened) {
    // A file that appeared under the name meanwhile is someone else's: it stays.
    if (opened.error() == already_exists(name)) {
      (void)vault::clear_open_profile(*db);
    } else {
      discard_fresh_profile(*db, fresh);
    }
    co_return std::unexpected(opened.error());
  }
  co_return fresh;
}

void discard_fresh_profile(vault::DbState& db, const FreshProfile& fresh) {
  // A different epoch means another profile has been opened since, and that one stays open. The
  // file is removed in both cases, and a failed removal is ignored.
  if (db.epoch.load() == fresh.epoch) (void)vault::clear_open_profile(db);
  std::error_code ec;
  fs::remove(fresh.file, ec);
}

}  // namespace tessaline::sync
