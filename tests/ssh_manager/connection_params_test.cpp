/*
 * Runs the database side of a connection against a fresh in-memory profile. Server rows become a
 * ConnectTarget through read_connect_target, which gives the row largely as stored, or through
 * resolve_connection, which also fills in a user name and checks the ports; resolve_login reads a
 * row as a jump host. The known_hosts tests go through a ConnectionLock that the fixture shares
 * with the object under test, so fixture helpers and that object take the same lock in turn. Each
 * test inserts its own servers or host keys.
 */
#include "ssh_manager/connection_params.hpp"

#include <gtest/gtest.h>

#include "ssh_manager/profile_connection_store.hpp"
#include "vault/schema.hpp"

namespace tessaline::test {
namespace {

using ssh::ConnectTarget;
using vault::Database;

// A target's route as one text: "direct", "jump 7", "socks5 host:port" / "http host:port" with "-"
// for an absent part.
std::string route_of(const ConnectTarget& t) {
  if (std::holds_alternative<ssh::DirectRoute>(t.route)) return "direct";
  if (const auto* jump = std::get_if<ssh::JumpRoute>(&t.route)) return "jump " + std::to_string(jump->server_id);
  const auto& proxy = std::get<ssh::ProxyRoute>(t.route);
  // Shows the stored proxy port as it is. No default is filled in here, so "-" means that the row
  // had none.
  return std::string(proxy.kind == ssh::ProxyKind::Http ? "http " : "socks5 ") + proxy.host.value_or("-") + ":" +
         (proxy.port ? std::to_string(*proxy.port) : "-");
}

// A fresh profile schema in memory with a few keys and credentials that the cases share.
class ServerRows : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::move(*Database::open_memory());
    ASSERT_TRUE(vault::create_fresh_schema(db).has_value());
    exec("INSERT INTO ssh_keys (id, name, private_key, passphrase) VALUES (1, 'k1', 'KEY-ONE', 'pass-one')");
    // Marked as deleted, yet a server that still points to it gets its key: server 5 in the login
    // test expects KEY-TWO.
    exec("INSERT INTO ssh_keys (id, name, private_key, passphrase, deleted) VALUES (2, 'k2', 'KEY-TWO', NULL, 1)");
    // The passphrase is a blob instead of text. The ways of reading a login treat this
    // differently, and credential 14 leads to it.
    exec("INSERT INTO ssh_keys (id, name, private_key, passphrase) VALUES (3, 'k3', 'KEY-THREE', X'00ff')");
    exec(
        "INSERT INTO credentials (id, name, auth_type, username, password, key_id) "
        "VALUES (10, 'c-key', 'key', 'cred-user', 'cred-pass', 1)");
    // A password credential that also names a key. The key id is reported, but the key must not be
    // used for the login.
    exec(
        "INSERT INTO credentials (id, name, auth_type, username, password, key_id) "
        "VALUES (11, 'c-pass', 'password', 'cred-user2', 'cred-pass2', 1)");
    exec(
        "INSERT INTO credentials (id, name, auth_type, username, password, key_id) "
        "VALUES (12, 'c-Key', 'Key', 'cred-user3', NULL, 1)");
    exec(
        "INSERT INTO credentials (id, name, auth_type, username, password, key_id) "
        "VALUES (13, 'c-key-nokey', 'key', 'cred-user4', 'cred-pass4', NULL)");
    exec(
        "INSERT INTO credentials (id, name, auth_type, username, password, key_id) "
        "VALUES (14, 'c-badpass', 'key', 'cred-user5', NULL, 3)");
  }
  // A failed assertion leaves only this helper, not the calling test, so the statement and the
  // database's message are printed to explain later failures.
  void exec(const std::string& sql) { ASSERT_TRUE(db.exec(sql).has_value()) << sql << ": " << db.last_error(); }
  // One server row; the columns not named keep their defaults.
  void server(int id, const std::string& columns, const std::string& values) {
    // The values are pasted in as SQL, so texts need their own quotes and the values must follow
    // the order of the columns.
    exec("INSERT INTO servers (id, name, " + columns + ") VALUES (" + std::to_string(id) + ", 's', " + values + ")");
  }

  Database db;
};

TEST_F(ServerRows, ConnectionRequestChoosesTheLoginByAuthType) {
  server(1, "host, port", "'h1', 22");  // auth_type NULL: a vault server without a credential
  // The insert leaves both columns at their defaults, so NULL has to be set explicitly. A NULL
  // auth type reads as "vault" and a NULL proxy type as a direct route.
  exec("UPDATE servers SET auth_type=NULL, proxy_type=NULL WHERE id=1");
  // The row's own user and password must lose to those of credential 10.
  server(2, "host, port, auth_type, credential_id, username, password", "'h2', 22, 'vault', 10, 'own', 'own-pass'");
  server(3, "host, port, auth_type, credential_id", "'h3', 22, 'vault', 11");
  // Key 99 does not exist. Its id is still reported as the effective one, but no key text comes
  // with it, and the password stays available.
  server(4, "host, port, auth_type, key_id, username, password", "'h4', 22, 'custom_key', 99, 'u4', 'p4'");
  server(5, "host, port, auth_type, key_id, username", "'h5', 22, 'custom_key', 2, 'u5'");
  // An empty password is kept as a present, empty text. Key 1 is reported as stored but is not
  // effective, because the auth type asks for a password.
  server(6, "host, port, auth_type, key_id, username, password", "'h6', 22, 'custom_pass', 1, 'u6', ''");
  // A credential id that leads nowhere gives the same empty login as no credential at all, not an
  // error.
  server(7, "host, port, auth_type, credential_id", "'h7', 22, 'vault', 404");
  struct Case {
    int id;
    std::string auth_type;
    std::optional<std::string> cred_auth_type;
    std::string username;
    std::optional<std::string> password;
    // key_id is the id found in the server or credential row; effective_key_id is set only when
    // the auth type makes the login use it.
    std::optional<std::int32_t> key_id, effective_key_id;
    std::optional<std::string> private_key, passphrase;
  };
  const std::vector<Case> cases{
      {1, "vault", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {2, "vault", "key", "cred-user", "cred-pass", 1, 1, "KEY-ONE", "pass-one"},
      {3, "vault", "password", "cred-user2", "cred-pass2", 1, std::nullopt, std::nullopt, std::nullopt},
      {4, "custom_key", std::nullopt, "u4", "p4", 99, 99, std::nullopt, std::nullopt},
      {5, "custom_key", std::nullopt, "u5", std::nullopt, 2, 2, "KEY-TWO", std::nullopt},
      {6, "custom_pass", std::nullopt, "u6", "", 1, std::nullopt, std::nullopt, std::nullopt},
      {7, "vault", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = ssh::read_connect_target(db, c.id);
    // Stops the test here, since the checks below dereference the result.
    ASSERT_TRUE(t.has_value()) << c.id << ": " << t.error();
    EXPECT_EQ(t->source.auth_type, c.auth_type) << c.id;
    EXPECT_EQ(t->source.cred_auth_type, c.cred_auth_type) << c.id;
    EXPECT_EQ(t->login.user, c.username) << c.id;
    EXPECT_EQ(t->login.password, c.password) << c.id;
    EXPECT_EQ(t->source.key_id, c.key_id) << c.id;
    EXPECT_EQ(t->source.effective_key_id, c.effective_key_id) << c.id;
    EXPECT_EQ(t->login.private_key, c.private_key) << c.id;
    EXPECT_EQ(t->login.passphrase, c.passphrase) << c.id;
    EXPECT_EQ(route_of(*t), "direct") << c.id;  // proxy type "none"
    EXPECT_EQ(t->tunnels, "[]") << c.id;
  }
}

TEST_F(ServerRows, ConnectionRequestReadsTheRouteAndReportsBadRows) {
  server(1, "host, port, proxy_type, proxy_host, proxy_port, tunnels, jump_host_id",
         "'h1', 2222, 'socks5', 'proxy.local', 1080, '[{\"type\":\"local\"}]', 7");
  server(2, "host, port", "NULL, 22");
  // SQLite keeps text it cannot convert even in an integer column, so this row really holds text
  // where a number is expected.
  server(3, "host, port", "'h3', 'twenty-two'");
  // The same kind of bad value in optional columns must not fail the row, unlike in host or port.
  server(4, "host, port, proxy_port, jump_host_id", "'h4', 22, 'not-a-port', 'x'");
  auto t = ssh::read_connect_target(db, 1);
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_EQ(t->host, "h1");
  EXPECT_EQ(t->port, 2222);
  EXPECT_EQ(t->tunnels, "[{\"type\":\"local\"}]");
  EXPECT_EQ(route_of(*t), "jump 7");  // the jump host wins over the proxy
  // With the jump id gone, the proxy stored in the same row takes effect.
  exec("UPDATE servers SET jump_host_id=NULL WHERE id=1");
  EXPECT_EQ(route_of(*ssh::read_connect_target(db, 1)), "socks5 proxy.local:1080");
  // Optional columns of the wrong kind count as absent.
  exec("UPDATE servers SET proxy_type='socks5', proxy_host='p4' WHERE id=4");
  auto t4 = ssh::read_connect_target(db, 4);
  ASSERT_TRUE(t4.has_value()) << t4.error();
  EXPECT_EQ(route_of(*t4), "socks5 p4:-");  // no proxy port, no jump host

  EXPECT_EQ(ssh::read_connect_target(db, 55).error(), "Server not found");
  // Only the start of the message is fixed: the prefix, the column and the kind of error.
  EXPECT_TRUE(ssh::read_connect_target(db, 2).error().starts_with("[DB] host: Invalid column type")) << "host";
  EXPECT_TRUE(ssh::read_connect_target(db, 3).error().starts_with("[DB] port: Invalid column type")) << "port";
}

TEST_F(ServerRows, ResolveConnectionFinishesTheParameters) {
  // A user name of blanks alone becomes "root". The name in the next row keeps its outer blanks,
  // so the blank test does not trim what it lets through.
  server(1, "host, port, auth_type, username", "'h1', 22, 'custom_pass', '   '");
  server(2, "host, port, auth_type, username, password, proxy_host", "'h2', 22, 'custom_pass', ' bob ', 'pw', ''");
  exec("UPDATE servers SET proxy_type=NULL WHERE id=2");
  // Credentials 12, 13 and 14 are each a key login with one flaw: the type is spelled "Key", the
  // key id is missing, or the passphrase is a blob.
  server(3, "host, port, auth_type, credential_id", "'h3', 22, 'vault', 12");
  server(4, "host, port, auth_type, credential_id", "'h4', 22, 'vault', 13");
  server(5, "host, port, auth_type, credential_id", "'h5', 22, 'vault', 14");
  server(6, "host, port, auth_type, proxy_type, proxy_host, proxy_port", "'h6', 22, 'custom_pass', 'http', '  ', 8080");

  auto p1 = ssh::resolve_connection(db, 1);
  ASSERT_TRUE(p1.has_value()) << p1.error();
  EXPECT_EQ(p1->login.user, "root");
  auto p2 = ssh::resolve_connection(db, 2);
  ASSERT_TRUE(p2.has_value()) << p2.error();
  EXPECT_EQ(p2->login.user, " bob ");
  EXPECT_EQ(p2->login.password, "pw");
  EXPECT_EQ(route_of(*p2), "direct");  // proxy type "none", no proxy host or port
  // "Key" is not "key": the credential's key is ignored.
  auto p3 = ssh::resolve_connection(db, 3);
  ASSERT_TRUE(p3.has_value()) << p3.error();
  EXPECT_EQ(p3->login.user, "cred-user3");
  EXPECT_EQ(p3->login.private_key, std::nullopt);
  // A key login without a key id logs in with the credential's password.
  auto p4 = ssh::resolve_connection(db, 4);
  ASSERT_TRUE(p4.has_value()) << p4.error();
  EXPECT_EQ(p4->login.password, "cred-pass4");
  EXPECT_EQ(p4->login.private_key, std::nullopt);
  // A passphrase that is not text counts as none here.
  auto p5 = ssh::resolve_connection(db, 5);
  ASSERT_TRUE(p5.has_value()) << p5.error();
  EXPECT_EQ(p5->login.private_key, "KEY-THREE");
  EXPECT_EQ(p5->login.passphrase, std::nullopt);
  auto p6 = ssh::resolve_connection(db, 6);
  ASSERT_TRUE(p6.has_value()) << p6.error();
  // The host of two blanks is passed on unchanged, which gives three spaces after "http": one from
  // route_of and two from the host.
  EXPECT_EQ(route_of(*p6), "http   :8080");

  // A missing row has its own text here; read_connect_target says "Server not found" for the same
  // case.
  EXPECT_EQ(ssh::resolve_connection(db, 77).error(), "node not found");
}

TEST_F(ServerRows, PortsOutsideTheTcpRangeAreRefusedNotCut) {
  server(1, "host, port, auth_type", "'h1', 65558, 'custom_pass'");
  // Cut to 16 bits, 65536 would become 0. The error starts with "Proxy" to tell this port from the
  // server's own.
  server(2, "host, port, auth_type, proxy_type, proxy_port", "'h2', 22, 'custom_pass', 'socks5', 65536");
  server(3, "host, port, auth_type, proxy_type, proxy_port", "'h3', 22, 'custom_pass', 'http', 0");
  EXPECT_EQ(ssh::resolve_connection(db, 1).error(), "Port 65558 is out of range (1-65535)");
  EXPECT_EQ(ssh::resolve_connection(db, 2).error(), "Proxy Port 65536 is out of range (1-65535)");
  EXPECT_EQ(ssh::resolve_connection(db, 3).error(), "Proxy Port 0 is out of range (1-65535)");
  // Without a proxy the port is never used: whatever the form left there is not looked at.
  for (const char* unused : {"0", "65536", "-1"}) {
    // The same values that were refused above, and a negative one, must pass once the proxy type
    // is "none".
    exec(std::string("UPDATE servers SET proxy_type='none', proxy_port=") + unused + " WHERE id IN (2, 3)");
    for (int id : {2, 3}) {
      auto p = ssh::resolve_connection(db, id);
      ASSERT_TRUE(p.has_value()) << unused << ": " << p.error();
      EXPECT_EQ(route_of(*p), "direct") << unused;
    }
  }
  // Upper-case "SOCKS5" is not a known proxy type, so it counts as no proxy and port 0 is not
  // checked.
  exec("UPDATE servers SET proxy_type='SOCKS5', proxy_port=0 WHERE id=2");
  EXPECT_TRUE(ssh::resolve_connection(db, 2).has_value());
  // The jump login keeps the stored value; the worker refuses it before connecting.
  auto j = ssh::resolve_login(db, 1);
  // The result has two layers: the outer one holds a database error, the inner one is empty when
  // there is no such row. Both are checked before the login is read.
  ASSERT_TRUE(j.has_value() && j->has_value());
  EXPECT_EQ((*j)->port, 65558);
}

TEST_F(ServerRows, ResolveLoginForJumpHosts) {
  server(1, "host, port, auth_type, credential_id", "'j1', 2200, 'vault', 404");
  server(2, "host, port, auth_type, credential_id", "'j2', 22, 'vault', 10");
  server(3, "host, port, auth_type, credential_id", "'j3', 22, 'vault', 14");
  server(4, "host, port", "NULL, 22");
  server(5, "host, port", "'j5', NULL");

  auto j1 = ssh::resolve_login(db, 1);
  ASSERT_TRUE(j1.has_value() && j1->has_value());
  EXPECT_EQ((*j1)->host, "j1");
  EXPECT_EQ((*j1)->port, 2200);
  // A jump login without a usable credential keeps an empty user name; the "root" default belongs
  // to resolve_connection.
  EXPECT_EQ((*j1)->login.user, "");
  EXPECT_EQ((*j1)->login.password, std::nullopt);
  auto j2 = ssh::resolve_login(db, 2);
  ASSERT_TRUE(j2.has_value() && j2->has_value());
  EXPECT_EQ((*j2)->login.user, "cred-user");
  EXPECT_EQ((*j2)->login.private_key, "KEY-ONE");
  EXPECT_EQ((*j2)->login.passphrase, "pass-one");

  // An unknown id is a valid answer with nothing in it, so the caller has to test both layers.
  auto missing = ssh::resolve_login(db, 99);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  // The blob passphrase is an error for a jump host, while resolve_connection treats the same
  // credential as having no passphrase.
  EXPECT_TRUE(ssh::resolve_login(db, 3).error().starts_with("Invalid column type Blob")) << "passphrase";
  EXPECT_TRUE(ssh::resolve_login(db, 4).error().starts_with("[DB] jump host: ")) << "host";
  EXPECT_TRUE(ssh::resolve_login(db, 5).error().starts_with("[DB] jump port: ")) << "port";
}

TEST(NormalizeServerAuth, KeepsOnlyTheFieldsOfTheAuthType) {
  struct Case {
    std::string auth_type;
    std::optional<std::string> username;
    ssh::ServerAuthFields expected;
  };
  // The expected fields are user name, password, key id and credential id, in that order. Each
  // case passes the password " secret ", key 3 and credential 7, and the auth type decides which
  // survive. An unknown type is handled like "custom_pass".
  const std::vector<Case> cases{
      {"vault", " alice ", {std::nullopt, std::nullopt, std::nullopt, 7}},
      {"custom_key", " alice ", {"alice", std::nullopt, 3, std::nullopt}},
      {"custom_pass", " alice ", {"alice", " secret ", std::nullopt, std::nullopt}},
      {"anything", "   ", {std::nullopt, " secret ", std::nullopt, std::nullopt}},
      {"custom_key", "   ", {std::nullopt, std::nullopt, 3, std::nullopt}},
      // Unicode white space goes too (no-break space, ideographic space).
      {"custom_pass", "\u00a0alice\u3000", {"alice", " secret ", std::nullopt, std::nullopt}},
      {"custom_pass", "\u2003", {std::nullopt, " secret ", std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // The user name is trimmed and a blank one becomes absent, but the password keeps its spaces,
    // since they may belong to it.
    EXPECT_EQ(ssh::normalize_server_auth(c.auth_type, c.username, " secret ", 3, 7), c.expected) << c.auth_type;
  }
}

// The known_hosts table behind the host-key check.
class ProfileHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = std::move(*Database::open_memory());
    ASSERT_TRUE(vault::create_fresh_schema(db).has_value());
    **conn->lock() = std::move(db);
  }
  // Reads the table in id order, so a replaced host key shows up at the end: its old row is
  // deleted and a new one inserted. The guard is held until the return, so the caller must not
  // hold the lock.
  std::vector<std::tuple<std::string, std::int64_t, std::string, std::optional<std::string>>> rows() {
    std::vector<std::tuple<std::string, std::int64_t, std::string, std::optional<std::string>>> out;
    auto g = conn->lock();
    auto st = (**g)->prepare("SELECT host, port, fingerprint, key_type FROM known_hosts ORDER BY id");
    while (*st->step())
      out.emplace_back(*st->column_text(0), *st->column_int64(1), *st->column_text(2), *st->column_opt_text(3));
    return out;
  }
  // The guard is a temporary that is released once the statement has run, which leaves the lock
  // free for the object under test.
  void exec(const std::string& sql) { ASSERT_TRUE((**conn->lock())->exec(sql).has_value()) << sql; }

  // Declared before hosts, which is initialised from it; members are built in the order of their
  // declaration.
  std::shared_ptr<vault::ConnectionLock> conn = std::make_shared<vault::ConnectionLock>();
  ssh::ProfileKnownHosts hosts{conn};
};

TEST_F(ProfileHosts, StoresAndReplacesByKeyType) {
  exec("INSERT INTO known_hosts (host, port, fingerprint, key_type) VALUES ('h', 22, 'old-ed', 'ssh-ed25519')");
  exec("INSERT INTO known_hosts (host, port, fingerprint, key_type) VALUES ('h', 22, 'legacy', NULL)");
  exec("INSERT INTO known_hosts (host, port, fingerprint, key_type) VALUES ('h', 22, 'rsa', 'rsa-sha2-512')");
  exec("INSERT INTO known_hosts (host, port, fingerprint, key_type) VALUES ('h', 2222, 'other-port', 'ssh-ed25519')");
  // A blob as the fingerprint. The lookup still returns the row, without a fingerprint, and the
  // next save for its key type removes it.
  exec("INSERT INTO known_hosts (host, port, fingerprint, key_type) VALUES ('h', 22, X'01', 'ssh-ed25519')");

  auto found = hosts.lookup("h", 22);
  EXPECT_FALSE(found.poisoned);
  // Four of the five rows: the one on port 2222 belongs to another server.
  ASSERT_EQ(found.rows.size(), 4u);
  EXPECT_EQ(found.rows[0].fingerprint, "old-ed");
  EXPECT_EQ(found.rows[1].key_type, std::nullopt);
  EXPECT_EQ(found.rows[3].fingerprint, std::nullopt);  // not text: skipped by the check
  EXPECT_TRUE(hosts.contains("h", 22, "rsa"));
  EXPECT_FALSE(hosts.contains("h", 22, "other-port"));

  ASSERT_TRUE(hosts.save("h", 22, "new-ed", "ssh-ed25519", {"ssh-ed25519"}));
  using Row = std::tuple<std::string, std::int64_t, std::string, std::optional<std::string>>;
  // Five rows lose three and gain one. The old ed25519 row, the row without a key type and the
  // blob row go; the RSA row and the other port stay.
  EXPECT_EQ(rows(), (std::vector<Row>{{"h", 22, "rsa", "rsa-sha2-512"},
                                      {"h", 2222, "other-port", "ssh-ed25519"},
                                      {"h", 22, "new-ed", "ssh-ed25519"}}));
  // An empty list of replaced types removes none of the three rows, so the new key makes four.
  ASSERT_TRUE(hosts.save("h", 22, "ecdsa", "ecdsa-sha2-nistp256", {}));
  EXPECT_EQ(rows().size(), 4u);
  // An RSA key under its true name replaces the row it was stored under before.
  ASSERT_TRUE(hosts.save("h", 22, "rsa-new", "rsa-sha2-256", {"rsa-sha2-256", "rsa-sha2-512"}));
  // The list names rsa-sha2-512 too, so the row saved under that name goes although the new one is
  // stored as rsa-sha2-256. The count stays at four.
  EXPECT_EQ(rows(), (std::vector<Row>{{"h", 2222, "other-port", "ssh-ed25519"},
                                      {"h", 22, "new-ed", "ssh-ed25519"},
                                      {"h", 22, "ecdsa", "ecdsa-sha2-nistp256"},
                                      {"h", 22, "rsa-new", "rsa-sha2-256"}}));
}

TEST_F(ProfileHosts, FailedSaveRollsBackAndNoProfileStoresNothing) {
  // A table that refuses the insert: the delete before it must not stay.
  exec("INSERT INTO known_hosts (host, port, fingerprint, key_type) VALUES ('h', 22, 'old', 'ssh-ed25519')");
  // RAISE(ABORT) undoes only the failing insert and leaves the transaction open, so the earlier
  // delete comes back only if save rolls back.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON known_hosts BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_FALSE(hosts.save("h", 22, "new", "ssh-ed25519", {"ssh-ed25519"}));
  exec("DROP TRIGGER refuse");
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(std::get<2>(rows()[0]), "old");
  // The transaction is closed: the next save works.
  EXPECT_TRUE(hosts.save("h", 22, "new", "ssh-ed25519", {"ssh-ed25519"}));

  **conn->lock() = std::nullopt;
  // Without an open profile the lookup is simply empty. It must not be marked as poisoned, which
  // is kept for a broken lock.
  EXPECT_TRUE(hosts.lookup("h", 22).rows.empty());
  EXPECT_FALSE(hosts.lookup("h", 22).poisoned);
  EXPECT_FALSE(hosts.save("h", 22, "x", "ssh-ed25519", {}));
  EXPECT_FALSE(hosts.contains("h", 22, "new"));
}

TEST_F(ProfileHosts, ABrokenLockRefusesAndTheStoreReportsTheStateTexts) {
  // A new lock holds no database, so both calls fail on that before any row is looked for.
  ssh::ProfileConnectionStore closed(std::make_shared<vault::ConnectionLock>());
  EXPECT_EQ(closed.read_target(1).error(), "[STATE] DATABASE_NOT_INITIALIZED");
  EXPECT_EQ(closed.resolve_login(1).error(), "[STATE] DATABASE_NOT_INITIALIZED");

  // The guard is destroyed while the exception unwinds, and that poisons the lock: its holder may
  // have stopped halfway through a change.
  try {
    auto g = conn->lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  // A poisoned lock is reported separately from an empty result, so the caller can tell "no stored
  // key" from "could not look".
  EXPECT_TRUE(hosts.lookup("h", 22).poisoned);
  EXPECT_FALSE(hosts.save("h", 22, "x", "ssh-ed25519", {}));
  ssh::ProfileConnectionStore broken(conn);
  EXPECT_EQ(broken.read_target(1).error(), "[STATE] LOCK_FAILED");
  EXPECT_EQ(broken.resolve_login(1).error(), "[STATE] LOCK_FAILED");
}

}  // namespace
}  // namespace tessaline::test
