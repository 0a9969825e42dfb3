// Profiles written by older builds, rebuilt here table by table, open and reach the current schema.
#include "test_support/vault_test_support.hpp"
#include "vault/schema.hpp"

namespace tessaline::test {
namespace {

const std::string kMigrationPassword = "migration-password";

// The oldest layout: no notes, no history, no schema version, none of the later columns.
const std::string kOldest = R"sql(
CREATE TABLE folders (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, parent_id INTEGER);
CREATE TABLE ssh_keys (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, public_key TEXT, private_key TEXT, passphrase TEXT);
CREATE TABLE credentials (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, auth_type TEXT, username TEXT, password TEXT, key_id INTEGER);
CREATE TABLE servers (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, host TEXT, port INTEGER, username TEXT, password TEXT,
  credential_id INTEGER, folder_id INTEGER, proxy_type TEXT DEFAULT 'none', proxy_host TEXT, proxy_port INTEGER, tunnels TEXT,
  auth_type TEXT DEFAULT 'vault', key_id INTEGER);
CREATE TABLE commands (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, content TEXT);
CREATE TABLE known_hosts (id INTEGER PRIMARY KEY AUTOINCREMENT, host TEXT, port INTEGER, fingerprint TEXT);
CREATE TABLE monitor_configs (node_id INTEGER PRIMARY KEY, enabled_metrics TEXT NOT NULL DEFAULT '[]',
  custom_metrics TEXT NOT NULL DEFAULT '[]', paused INTEGER NOT NULL DEFAULT 0);
CREATE TABLE monitor_settings (id INTEGER PRIMARY KEY, json TEXT NOT NULL);
INSERT INTO servers (name, host, port) VALUES ('old', 'h', 22);
INSERT INTO monitor_configs (node_id) VALUES (1);
)sql";

// Later layouts, each the one before with what its build added.
const std::string kWithNotesAndVersion = kOldest + R"sql(
ALTER TABLE servers ADD COLUMN autostart INTEGER NOT NULL DEFAULT 0;
ALTER TABLE servers ADD COLUMN mirrors TEXT NOT NULL DEFAULT '[]';
CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, body TEXT);
CREATE TABLE schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
INSERT INTO schema_meta VALUES ('schema_version', 'x');
)sql";
// The update needs no WHERE, because schema_meta holds the single row inserted by the layout
// before. That row said 'x', which is no number, so the three fixtures start from no version
// table, an unreadable version and version 4.
const std::string kWithSyncColumns = kWithNotesAndVersion + R"sql(
ALTER TABLE servers ADD COLUMN color TEXT; ALTER TABLE folders ADD COLUMN color TEXT;
ALTER TABLE servers ADD COLUMN uuid TEXT; ALTER TABLE servers ADD COLUMN updated_at TEXT;
ALTER TABLE servers ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0;
UPDATE schema_meta SET value = '4';
)sql";

// Returns the sorted column names of one table. Sorting matters because ALTER TABLE appends its
// columns, so a migrated table may hold the same columns as a fresh one in another order. Types
// and defaults are not compared, and a table that does not exist gives an empty list.
std::vector<std::string> columns_of(vault::Database& db, const std::string& table) {
  std::vector<std::string> out;
  auto st = db.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY name");
  st->bind(1, table);
  while (*st->step()) out.push_back(*st->column_text(0));
  return out;
}

// Takes the expected columns from a schema made by create_fresh_schema in memory, so a column
// added there but not in the migrations fails here without any list to update.
TEST(Migrations, EveryOlderLayoutReachesTheCurrentSchema) {
  auto fresh = std::move(*vault::Database::open_memory());
  ASSERT_TRUE(vault::create_fresh_schema(fresh).has_value());
  VaultApp a("migrate");
  struct Fixture {
    const char* name;
    const std::string* sql;
  };
  for (auto f :
       {Fixture{"oldest", &kOldest}, Fixture{"notes", &kWithNotesAndVersion}, Fixture{"sync", &kWithSyncColumns}}) {
    // One app goes through all three profiles with no close_profile between them, so each opening
    // also has to replace the connection of the one before.
    write_fixture(a.profile(f.name), kMigrationPassword, *f.sql);
    ASSERT_EQ(*a.call("select_profile", Json{{"name", f.name}}), "true");
    auto r = a.call("setup_master_db", Json{{"password", kMigrationPassword}});
    ASSERT_TRUE(r.has_value()) << f.name << ": " << r.error();
    EXPECT_EQ(a.column("SELECT value FROM schema_meta WHERE key='schema_version'"), std::vector<std::string>{"6"});
    EXPECT_EQ(a.column("SELECT name FROM servers"), std::vector<std::string>{"old"});
    // The fixture's row was inserted with the column's default, 0, so the 1 shows that the
    // migration itself pauses existing monitors.
    EXPECT_EQ(a.column("SELECT paused FROM monitor_configs"), std::vector<std::string>{"1"});
    // The fixtures insert the server without a uuid, and the later one adds the column with no
    // value, so the 32 characters were filled in during the opening.
    EXPECT_EQ(a.column("SELECT length(uuid) FROM servers"), std::vector<std::string>{"32"});
    // The guard lasts to the end of the loop body, so the connection is unlocked again before the
    // next fixture's commands run.
    auto g = a.db()->conn->lock();
    for (const char* table : {"servers", "folders", "ssh_keys", "credentials", "commands", "notes", "known_hosts",
                              "monitor_configs", "cmd_history", "schema_meta"}) {
      EXPECT_EQ(columns_of(***g, table), columns_of(fresh, table)) << f.name << " " << table;
    }
  }
}

TEST(Migrations, NewerVersionsAndMissingTablesAreRefusedWithoutTouchingTheFile) {
  VaultApp a("ahead");
  // The appended update sets the version to 7, one above the 6 this program writes, which is the
  // smallest step that must be refused.
  write_fixture(a.profile("ahead"), kMigrationPassword, kWithNotesAndVersion + "UPDATE schema_meta SET value = '7';");
  write_fixture(a.profile("partial"), kMigrationPassword, "CREATE TABLE servers (id INTEGER PRIMARY KEY, name TEXT);");
  // The bytes are taken before the first opening, so the comparison below catches even a rewrite
  // that keeps the same rows.
  auto before = read_bytes(a.profile("ahead"));
  ASSERT_EQ(*a.call("select_profile", Json{{"name", "ahead"}}), "true");
  EXPECT_EQ(a.call("setup_master_db", Json{{"password", kMigrationPassword}}).error(),
            "[DATABASE] SCHEMA_AHEAD_OF_BINARY: vault was written by a newer build (schema v7), this binary only "
            "understands v6. Upgrade the app before opening this profile.");
  EXPECT_EQ(read_bytes(a.profile("ahead")), before);
  ASSERT_EQ(*a.call("select_profile", Json{{"name", "partial"}}), "true");
  auto r = a.call("setup_master_db", Json{{"password", kMigrationPassword}});
  // Only the start of the text is compared, since what follows depends on which missing table the
  // migration meets first.
  EXPECT_TRUE(r.error().starts_with("[DATABASE] COLUMN_MIGRATION_FAILED: no such table")) << r.error();
  // Neither profile opened, so an empty connection here shows that a refused migration does not
  // leave a half-migrated database in use.
  EXPECT_FALSE(*a.db()->conn->lock().value());
}

}  // namespace
}  // namespace tessaline::test
