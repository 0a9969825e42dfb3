/*
 * Builds the SQLite tables of a new profile in one go, or brings an existing profile up to the
 * same shape. The stored version does not choose which steps run; it only stops a database written
 * by a newer build. The migration steps therefore run on each call and have to be harmless when
 * their work is already done. A new column belongs both in the fresh schema and in the column
 * migrations, or new and old profiles would drift apart.
 */
#include "vault/schema.hpp"

#include "vault/tunnel_writes.hpp"

namespace tessaline::vault {

namespace {

// Statement order is table order; the index and the version row come last.
constexpr const char* kFreshSchema = R"sql(
CREATE TABLE folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  parent_id INTEGER,
  color TEXT,
  uuid TEXT,
  updated_at TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  edited_by TEXT
);
CREATE TABLE ssh_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  public_key TEXT,
  private_key TEXT,
  passphrase TEXT,
  uuid TEXT,
  updated_at TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  edited_by TEXT
);
CREATE TABLE credentials (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  auth_type TEXT,
  username TEXT,
  password TEXT,
  key_id INTEGER,
  uuid TEXT,
  updated_at TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  edited_by TEXT,
  FOREIGN KEY(key_id) REFERENCES ssh_keys(id)
);
CREATE TABLE servers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  host TEXT,
  port INTEGER,
  username TEXT,
  password TEXT,
  credential_id INTEGER,
  folder_id INTEGER,
  proxy_type TEXT DEFAULT 'none',
  proxy_host TEXT,
  proxy_port INTEGER,
  tunnels TEXT,
  auth_type TEXT DEFAULT 'vault',
  key_id INTEGER,
  autostart INTEGER NOT NULL DEFAULT 0,
  mirrors TEXT NOT NULL DEFAULT '[]',
  color TEXT,
  notes TEXT NOT NULL DEFAULT '',
  run_on_connect TEXT NOT NULL DEFAULT '',
  jump_host_id INTEGER,
  position INTEGER NOT NULL DEFAULT 0,
  uuid TEXT,
  updated_at TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  edited_by TEXT,
  FOREIGN KEY(folder_id) REFERENCES folders(id)
);
CREATE TABLE commands (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT,
  content TEXT,
  uuid TEXT,
  updated_at TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  edited_by TEXT
);
CREATE TABLE notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT,
  body TEXT,
  uuid TEXT,
  updated_at TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  edited_by TEXT
);
CREATE TABLE known_hosts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  host TEXT,
  port INTEGER,
  fingerprint TEXT,
  key_type TEXT
);
CREATE TABLE monitor_configs (
  node_id INTEGER PRIMARY KEY,
  enabled_metrics TEXT NOT NULL DEFAULT '["cpu","mem","disk","load"]',
  custom_metrics TEXT NOT NULL DEFAULT '[]',
  paused INTEGER NOT NULL DEFAULT 1,
  uuid TEXT,
  updated_at TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  edited_by TEXT,
  FOREIGN KEY(node_id) REFERENCES servers(id) ON DELETE CASCADE
);
CREATE TABLE monitor_settings (
  id INTEGER PRIMARY KEY,
  json TEXT NOT NULL
);
CREATE TABLE schema_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE cmd_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  server_id INTEGER,
  server_name TEXT,
  command TEXT NOT NULL,
  ts INTEGER NOT NULL,
  exit_code INTEGER
);
CREATE INDEX idx_cmd_history_ts ON cmd_history(ts DESC);
INSERT INTO schema_meta (key, value) VALUES ('schema_version', '6');
)sql";

// Has the same columns as cmd_history in kFreshSchema and must stay in step with it. IF NOT EXISTS
// leaves an existing table as it is, so a column added here reaches older profiles only through an
// ALTER TABLE step as well.
constexpr const char* kCmdHistoryTable = R"sql(CREATE TABLE IF NOT EXISTS cmd_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  server_id INTEGER,
  server_name TEXT,
  command TEXT NOT NULL,
  ts INTEGER NOT NULL,
  exit_code INTEGER
))sql";

// Columns added over the schema's history; each one is tolerated when it is already there.
constexpr const char* kColumnMigrations[] = {
    "ALTER TABLE servers ADD COLUMN color TEXT",
    "ALTER TABLE folders ADD COLUMN color TEXT",
    "ALTER TABLE servers ADD COLUMN notes TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE servers ADD COLUMN run_on_connect TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE servers ADD COLUMN jump_host_id INTEGER",
    "ALTER TABLE known_hosts ADD COLUMN key_type TEXT",
    "ALTER TABLE folders ADD COLUMN uuid TEXT",
    "ALTER TABLE folders ADD COLUMN updated_at TEXT",
    "ALTER TABLE folders ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE ssh_keys ADD COLUMN uuid TEXT",
    "ALTER TABLE ssh_keys ADD COLUMN updated_at TEXT",
    "ALTER TABLE ssh_keys ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE credentials ADD COLUMN uuid TEXT",
    "ALTER TABLE credentials ADD COLUMN updated_at TEXT",
    "ALTER TABLE credentials ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE servers ADD COLUMN uuid TEXT",
    "ALTER TABLE servers ADD COLUMN updated_at TEXT",
    "ALTER TABLE servers ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE commands ADD COLUMN uuid TEXT",
    "ALTER TABLE commands ADD COLUMN updated_at TEXT",
    "ALTER TABLE commands ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE notes ADD COLUMN uuid TEXT",
    "ALTER TABLE notes ADD COLUMN updated_at TEXT",
    "ALTER TABLE notes ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE monitor_configs ADD COLUMN uuid TEXT",
    "ALTER TABLE monitor_configs ADD COLUMN updated_at TEXT",
    "ALTER TABLE monitor_configs ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE folders ADD COLUMN edited_by TEXT",
    "ALTER TABLE ssh_keys ADD COLUMN edited_by TEXT",
    "ALTER TABLE credentials ADD COLUMN edited_by TEXT",
    "ALTER TABLE servers ADD COLUMN edited_by TEXT",
    "ALTER TABLE commands ADD COLUMN edited_by TEXT",
    "ALTER TABLE notes ADD COLUMN edited_by TEXT",
    "ALTER TABLE monitor_configs ADD COLUMN edited_by TEXT",
    "ALTER TABLE servers ADD COLUMN position INTEGER NOT NULL DEFAULT 0",
};

// The database reports errors as text here, so the test relies on SQLite's own wording, such as
// "duplicate column name: color".
bool duplicate_column(const std::string& error) { return error.find("duplicate column name") != std::string::npos; }

// SQLite has no IF NOT EXISTS for ADD COLUMN, so the statement is simply tried and the duplicate
// error taken as success. Other errors, a missing table among them, still fail with the caller's
// prefix.
std::expected<void, std::string> add_column(Database& db, const char* sql, const char* failure) {
  auto r = db.exec(sql);
  if (!r && !duplicate_column(r.error())) return std::unexpected(std::string(failure) + r.error());
  return {};
}

// Forgives no error, so a statement that migrate_schema runs through it must be repeatable by
// itself, as CREATE ... IF NOT EXISTS is.
std::expected<void, std::string> run(Database& db, const char* sql, const char* failure) {
  auto r = db.exec(sql);
  if (!r) return std::unexpected(std::string(failure) + r.error());
  return {};
}

}  // namespace

// Needs an empty database: the plain CREATE TABLE statements fail if a table is already there. The
// version row is a literal in kFreshSchema, so a change of kSchemaVersion has to be made there
// too.
std::expected<void, std::string> create_fresh_schema(Database& db) {
  if (auto r = run(db, kFreshSchema, "[DATABASE] SCHEMA_CREATION_FAILED: "); !r) return r;
  return run(db, kTunnelWritesTable, "[DATABASE] SCHEMA_CREATION_FAILED: ");
}

// Returns 0 when there is no table, no row or no readable value. The value is stored as text,
// hence the cast: '6' reads as 6, and SQLite casts text that does not start with a number to 0.
std::int64_t read_schema_version(Database& db) {
  auto st = db.prepare("SELECT CAST(value AS INTEGER) FROM schema_meta WHERE key = 'schema_version'");
  if (!st) return 0;
  auto row = st->step();
  // The first test catches a failed step, the second a query that found no row.
  if (!row || !*row) return 0;
  auto v = st->column_int64(0);
  return v ? *v : 0;
}

namespace {

// The steps before the version check, in order: each either runs its statement or adds a column
// (an existing column is no fault), and a failure carries the step's own prefix.
struct MigrationStep {
  // Chooses add_column, which accepts an existing column, over run, which accepts no error.
  bool adds_column;
  const char* sql;
  // Put directly before the database's message, so it carries its own colon and space.
  const char* failure;
};

// The order counts: cmd_history must exist before its index, and schema_meta before the version is
// read and written. The notes table starts with three columns here; its uuid, updated_at, deleted
// and edited_by come later from kColumnMigrations.
constexpr MigrationStep kMigrationSteps[] = {
    {false, "CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, body TEXT)",
     "[DATABASE] NOTES_MIGRATION_FAILED: "},
    {true, "ALTER TABLE servers ADD COLUMN autostart INTEGER NOT NULL DEFAULT 0",
     "[DATABASE] AUTOSTART_MIGRATION_FAILED: "},
    {true, "ALTER TABLE servers ADD COLUMN mirrors TEXT NOT NULL DEFAULT '[]'",
     "[DATABASE] MIRRORS_MIGRATION_FAILED: "},
    {false, "CREATE TABLE IF NOT EXISTS schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
     "[DATABASE] META_TABLE_FAILED: "},
    {false, kCmdHistoryTable, "[DATABASE] CMD_HISTORY_TABLE_FAILED: "},
    {false, "CREATE INDEX IF NOT EXISTS idx_cmd_history_ts ON cmd_history(ts DESC)",
     "[DATABASE] CMD_HISTORY_INDEX_FAILED: "},
};

}  // namespace

// Can be called on each opening of a profile: on a current one, the tables exist, the added
// columns report duplicates and the version is rewritten with the same value. The first real
// failure ends it and is returned.
std::expected<void, std::string> migrate_schema(Database& db) {
  for (const auto& step : kMigrationSteps) {
    auto r = step.adds_column ? add_column(db, step.sql, step.failure) : run(db, step.sql, step.failure);
    if (!r) return r;
  }
  std::int64_t stored = read_schema_version(db);
  // If this build's version is 6, a stored 7 is refused before the version row is touched, while
  // 6, an older number or 0 goes on. Without this the upsert below would lower a newer profile's
  // version.
  if (stored > kSchemaVersion) {
    return std::unexpected("[DATABASE] SCHEMA_AHEAD_OF_BINARY: vault was written by a newer build (schema v" +
                           std::to_string(stored) + "), this binary only understands v" +
                           std::to_string(kSchemaVersion) + ". Upgrade the app before opening this profile.");
  }
  // Covers both cases in one statement: a missing row is inserted, an existing one updated. ON
  // CONFLICT(key) depends on key being the table's primary key. The number is bound as text to
  // suit the TEXT column.
  if (auto r = db.execute("INSERT INTO schema_meta (key, value) VALUES ('schema_version', ?1) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                          std::to_string(kSchemaVersion));
      !r) {
    return std::unexpected("[DATABASE] META_WRITE_FAILED: " + r.error());
  }
  // Runs after the version is written, yet a run that stops partway loses nothing: the next call
  // tries the whole list again, whatever version is stored. SQLite refuses to add a NOT NULL
  // column without a default, which is why those entries carry one; existing rows then read as
  // that default, so old servers get position 0 and deleted 0.
  for (const char* sql : kColumnMigrations) {
    if (auto r = add_column(db, sql, "[DATABASE] COLUMN_MIGRATION_FAILED: "); !r) return r;
  }
  // A profile from before this record holds no server as written here: in a shared one, wide
  // tunnels wait for the user until the server is saved again, since an editor label is no proof.
  return run(db, kTunnelWritesTable, "[DATABASE] TUNNEL_WRITES_TABLE_FAILED: ");
}

}  // namespace tessaline::vault
