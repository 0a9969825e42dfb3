// Turning the selected profile into the open profile: derive the key, load (or create) the
// database, bring its schema up to date, set up change tracking, and install it in DbState. Every
// step that blocks (key derivation, file reads and writes, decryption, decompression, database
// work, DbState's locks) runs on the blocking pool, never on a runtime thread.
#include <mutex>

#include "lib/bounded_file.hpp"
#include "vault/key_derivation.hpp"
#include "vault/schema.hpp"
#include "vault/vault.hpp"

namespace tessaline::vault {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWeakPassword =
    "[CRYPTO] WEAK_MASTER_PASSWORD: choose at least 8 characters — this password protects every saved credential.";

std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The file's bytes, or the reason it could not be read. Only a regular file is read, and never
// past what the writer can produce: a folder, FIFO or device standing in the profile's place is
// reported like any other unreadable file.
std::expected<std::string, std::string> read_whole_file(const fs::path& p) {
  auto bytes = read_regular_file(p, kMaxVaultFileBytes);
  if (bytes) return std::move(*bytes);
  constexpr const char* kReadFailed = "[FILE] VAULT_READ_FAILED: ";
  switch (bytes.error().kind) {
    case FileReadError::Kind::kNotRegular:
      return std::unexpected(std::string(kReadFailed) + "not a regular file");
    case FileReadError::Kind::kTooLarge:
      return std::unexpected(std::string(kReadFailed) + "larger than any profile file");
    case FileReadError::Kind::kSystem:
      break;
  }
  return std::unexpected(kReadFailed + bytes.error().error.message());
}

using OpenedDatabase = std::expected<Database, std::string>;

// A new profile's empty database with the current schema.
OpenedDatabase new_database() {
  auto db = Database::open_memory();
  if (!db) return std::unexpected("[DATABASE] MEM_INIT_FAILED: " + db.error());
  if (auto r = create_fresh_schema(*db); !r) return std::unexpected(r.error());
  return std::move(*db);
}

// The database a profile file holds: decrypted, decompressed, loaded and brought up to date.
OpenedDatabase open_database_image(const VaultHeader& header, const VaultKey& key) {
  auto payload = decrypt_blob(header.ciphertext, header.nonce, key);
  if (!payload) return std::unexpected(payload.error());
  auto image = inflate_vault(*payload);
  payload->clear();
  if (!image) return std::unexpected(image.error());
  auto db = Database::open_memory();
  if (!db) return std::unexpected("[DATABASE] MEM_INIT_FAILED: " + db.error());
  auto buf = copy_to_sqlite_buffer(*image);
  if (!buf) return std::unexpected(buf.error());
  // Ownership of the buffer passes to SQLite here, also when the call fails.
  int rc = sqlite3_deserialize(db->handle(), "main", buf->data, static_cast<sqlite3_int64>(buf->size),
                               static_cast<sqlite3_int64>(buf->size),
                               SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  if (rc != SQLITE_OK) return std::unexpected("[DATABASE] DESERIALIZE_FAILED: " + sqlite_error_text(db->handle(), rc));
  if (auto r = migrate_schema(*db); !r) return std::unexpected(r.error());
  return std::move(*db);
}

struct Loaded {
  Database db;
  VaultKey key;
  VaultSalt salt{};
  bool is_new = false;
};

asio::awaitable<std::expected<Loaded, std::string>> create_new(App& app, SecretString& password, bool check_strength) {
  if (check_strength && scalar_count(password.view()) < kMinMasterPasswordChars) {
    co_return std::unexpected(std::string(kWeakPassword));
  }
  Loaded out;
  out.is_new = true;
  if (!fill_random(out.salt)) co_return std::unexpected(std::string(kRandomSourceFailed));
  auto key = co_await derive_vault_key(app.runtime().blocking_pool(), password, out.salt);
  if (!key) co_return std::unexpected(key.error());
  out.key = *key;
  auto db = co_await run_blocking(app.runtime().blocking_pool(), new_database);
  if (!db) co_return std::unexpected(db.error());
  out.db = std::move(*db);
  co_return out;
}

asio::awaitable<std::expected<Loaded, std::string>> load_existing(App& app, SecretString& password,
                                                                  const fs::path& file) {
  auto read = [&file] { return read_whole_file(file); };
  auto content = co_await run_blocking(app.runtime().blocking_pool(), std::move(read));
  if (!content) co_return std::unexpected(content.error());
  auto header = check_vault_header(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content->data()), content->size()));
  if (!header) co_return std::unexpected(header.error());
  Loaded out;
  out.salt = header->salt;
  auto key = co_await derive_vault_key(app.runtime().blocking_pool(), password, out.salt);
  if (!key) co_return std::unexpected(key.error());
  out.key = *key;
  const VaultHeader& sealed = *header;
  const VaultKey& file_key = out.key;
  auto unseal = [&sealed, &file_key] { return open_database_image(sealed, file_key); };
  auto db = co_await run_blocking(app.runtime().blocking_pool(), std::move(unseal));
  if (!db) co_return std::unexpected(db.error());
  out.db = std::move(*db);
  co_return out;
}

// The steps both roads share; returns whether the open changed the database.
std::expected<std::shared_ptr<sync::HlcClock>, std::string> set_up_change_tracking(App& app, Database& db,
                                                                                   bool& changed) {
  if (auto r = db.exec("PRAGMA foreign_keys = ON"); !r)
    return std::unexpected("[DATABASE] PRAGMA_FAILED: " + r.error());
  std::shared_ptr<sync::HlcClock> clock;
  if (auto track = profile_hooks(app).track_changes) {
    auto tracked = track(app, db, changed);
    if (!tracked) return std::unexpected(tracked.error());
    clock = std::move(*tracked);
  }
  // Every monitor of the profile starts paused; the user resumes them.
  (void)db.exec("UPDATE monitor_configs SET paused = 1");
  return clock;
}

// New profiles' first files are written one at a time: two creations of one name at once would
// otherwise share one temporary file, and the later one would learn of the other only from its
// rename's failure.
std::mutex g_first_writes;

// Sets up change tracking, writes a new profile's first file, installs the database, key, salt,
// path and clock in DbState in one locked step and saves what the open changed. Blocking: it runs
// on the blocking pool.
VoidResult install_profile(App& app, Loaded& loaded, const std::string& name, const fs::path& file, DbState& state) {
  bool changed = loaded.is_new;
  auto clock = set_up_change_tracking(app, loaded.db, changed);
  if (!clock) return std::unexpected(clock.error());

  if (loaded.is_new) {
    // A new profile's file is written before it is installed, and never over a file that
    // appeared meanwhile; a failure leaves DbState as it was.
    std::lock_guard first_write_turn(g_first_writes);
    std::error_code seen;
    if (fs::exists(fs::symlink_status(file, seen))) return std::unexpected("Profile '" + name + "' already exists");
    VaultWriteOptions first_write;
    first_write.replace_existing = false;
    if (auto w = write_vault_file(loaded.db, loaded.key, loaded.salt, file, first_write); !w) {
      std::error_code rm;
      fs::remove(vault_temp_path(file), rm);
      return std::unexpected(w.error());
    }
    changed = false;
  }

  {
    auto c = state.conn->lock();
    if (!c) return std::unexpected(std::string("[STATE] LOCK_FAILED_CONN"));
    auto k = state.key.lock();
    if (!k) return std::unexpected(std::string("[STATE] LOCK_FAILED_KEY"));
    auto s = state.salt.lock();
    if (!s) return std::unexpected(std::string("[STATE] LOCK_FAILED_SALT"));
    auto p = state.path.lock();
    if (!p) return std::unexpected(std::string("[STATE] LOCK_FAILED_PATH"));
    auto h = state.hlc.lock();
    if (!h) return std::unexpected(std::string("[STATE] LOCK_FAILED_HLC"));
    **c = std::move(loaded.db);
    if (**k) (**k)->wipe();
    **k = loaded.key;
    **s = loaded.salt;
    **p = file;
    **h = *clock;
    state.epoch.fetch_add(1);
  }
  loaded.key.wipe();
  if (changed) {
    if (auto r = save_vault_locked(state); !r) return r;
  }
  return VoidResult{};
}

}  // namespace

namespace {

asio::awaitable<VoidResult> open_selected_profile(App& app, SecretString& password,
                                                  const std::shared_ptr<DbState>& state, bool check_strength,
                                                  bool create_only) {
  // Held here from the start, the password is wiped on every way out of the open.
  SecretString secret = std::move(password);
  std::optional<std::string> name;
  {
    auto g = state->profile.lock();
    if (!g) co_return std::unexpected(std::string("[STATE] LOCK_FAILED_PROFILE"));
    name = **g;
  }
  if (!name) co_return std::unexpected(std::string("[STATE] NO_PROFILE_SELECTED"));
  auto dir = profiles_dir(app);
  if (!dir) co_return std::unexpected(dir.error());
  if (auto made = create_profiles_dir(*dir); made) {
    co_return std::unexpected("[FILE] DIR_CREATION_FAILED: " + made.message());
  }
  std::error_code ec;
  auto file = profile_file_path(app, *name);
  if (!file) co_return std::unexpected(file.error());
  // Only a file that is not there makes a new profile; any other failure to look at it is
  // reported, so that an existing profile is never replaced by an empty one.
  auto st = fs::status(*file, ec);
  bool is_new = st.type() == fs::file_type::not_found;
  if (ec && !is_new) co_return std::unexpected("[FILE] VAULT_READ_FAILED: " + ec.message());
  if (create_only && !is_new) co_return std::unexpected("Profile '" + *name + "' already exists");

  std::expected<Loaded, std::string> loaded = std::unexpected(std::string());
  if (is_new) {
    loaded = co_await create_new(app, secret, check_strength);
  } else {
    loaded = co_await load_existing(app, secret, *file);
  }
  secret.clear();
  if (!loaded) co_return std::unexpected(loaded.error());

  // The rest takes DbState's blocking locks and writes to disk: it goes to the blocking pool too.
  Loaded& opened = *loaded;
  const fs::path& path = *file;
  DbState& target = *state;
  const std::string& selected = *name;
  auto install = [&app, &opened, &selected, &path, &target] {
    return install_profile(app, opened, selected, path, target);
  };
  VoidResult installed = co_await run_blocking(app.runtime().blocking_pool(), std::move(install));
  co_return installed;
}

}  // namespace

asio::awaitable<VoidResult> open_profile_vault(App& app, SecretString& password, const std::shared_ptr<DbState>& state,
                                               bool check_strength) {
  co_return co_await open_selected_profile(app, password, state, check_strength, false);
}

asio::awaitable<VoidResult> create_profile_vault(App& app, SecretString& password,
                                                 const std::shared_ptr<DbState>& state) {
  co_return co_await open_selected_profile(app, password, state, true, true);
}

asio::awaitable<VoidResult> open_profile_vault(App& app, std::string& password, const std::shared_ptr<DbState>& state,
                                               bool check_strength) {
  SecretString secret = SecretString::take(password);
  co_return co_await open_profile_vault(app, secret, state, check_strength);
}

}  // namespace tessaline::vault
