#include "ssh_manager/connection_params.hpp"

#include <limits>

#include "lib/unicode_space.hpp"
#include "ssh_manager/tcp_connect.hpp"

namespace tessaline::ssh {

namespace {

using vault::Database;
using vault::Statement;

// A required integer column that must fit 32 bits.
vault::DbResult<std::int32_t> read_i32(const Statement& st, int col) {
  auto v = st.column_int64(col);
  if (!v) return std::unexpected(v.error());
  if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::unexpected("Integer " + std::to_string(*v) + " out of range at index: " + std::to_string(col));
  return static_cast<std::int32_t>(*v);
}

// Optional columns: a value of another storage class, or an integer outside 32 bits, counts as
// NULL rather than failing the whole read.
std::optional<std::string> opt_text(const Statement& st, int col) {
  auto v = st.column_opt_text(col);
  return v ? std::move(*v) : std::nullopt;
}

std::optional<std::int32_t> opt_i32(const Statement& st, int col) {
  auto v = st.column_opt_int64(col);
  if (!v || !*v) return std::nullopt;
  if (**v < std::numeric_limits<std::int32_t>::min() || **v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(**v);
}

// The login columns shared by every server query, read from `first` on: server's and credential's
// user name, password and key id, then the server's and the credential's auth type.
struct LoginColumns {
  std::optional<std::string> s_user, c_user, s_pass, c_pass;
  std::optional<std::int32_t> s_key, c_key;
  std::string auth_type;
  std::optional<std::string> cred_auth_type;
};

struct ChosenLogin {
  std::string username;  // empty when the chosen side has none
  std::optional<std::string> password;
  std::optional<std::int32_t> key_id;  // the chosen side's key id
  bool lookup = false;                 // whether that key is read from ssh_keys
};

// A "vault" server logs in with its credential (and the credential's key only when the credential
// is a key login); "custom_key" with its own fields and saved key; anything else with its own user
// name and password alone.
ChosenLogin choose_login(const LoginColumns& c) {
  ChosenLogin out;
  if (c.auth_type == "vault") {
    out.username = c.c_user.value_or("");
    out.password = c.c_pass;
    out.key_id = c.c_key;
    out.lookup = c.cred_auth_type == "key" && c.c_key.has_value();
  } else {
    out.username = c.s_user.value_or("");
    out.password = c.s_pass;
    out.key_id = c.s_key;
    out.lookup = c.auth_type == "custom_key" && c.s_key.has_value();
  }
  return out;
}

struct KeyRow {
  std::string private_key;
  std::optional<std::string> passphrase;
};

// The saved key's text; nullopt when the key row is gone. With `strict_passphrase` a passphrase of
// the wrong storage class fails the read instead of counting as none.
std::expected<std::optional<KeyRow>, std::string> lookup_key(Database& db, std::int32_t key_id,
                                                             bool strict_passphrase) {
  auto st = prepare_key_query(db);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind(1, static_cast<std::int64_t>(key_id)); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<KeyRow>{};
  auto key = st->column_text(0);
  if (!key) return std::unexpected(key.error());
  KeyRow out{std::move(*key), std::nullopt};
  auto pass = st->column_opt_text(1);
  if (pass) {
    out.passphrase = std::move(*pass);
  } else if (strict_passphrase) {
    return std::unexpected(pass.error());
  }
  return std::optional<KeyRow>(std::move(out));
}

// Prepares `sql`, binds the server id and steps to its row; false when there is none.
vault::DbResult<bool> first_row(Database& db, Statement& st, std::string_view sql, std::int32_t server_id) {
  auto prepared = db.prepare(sql);
  if (!prepared) return std::unexpected(prepared.error());
  st = std::move(*prepared);
  if (auto b = st.bind(1, static_cast<std::int64_t>(server_id)); !b) return std::unexpected(b.error());
  return st.step();
}

LoginColumns read_login_columns(const Statement& st, int first, int auth_col, int cred_auth_col) {
  LoginColumns c;
  c.s_user = opt_text(st, first);
  c.c_user = opt_text(st, first + 1);
  c.s_pass = opt_text(st, first + 2);
  c.c_pass = opt_text(st, first + 3);
  c.s_key = opt_i32(st, first + 4);
  c.c_key = opt_i32(st, first + 5);
  c.auth_type = opt_text(st, auth_col).value_or(default_auth_type());
  c.cred_auth_type = opt_text(st, cred_auth_col);
  return c;
}

constexpr const char* kResolveConnectionSql = R"sql(
  SELECT s.host, s.port, s.username, c.username, s.password, c.password, s.key_id, c.key_id,
         s.auth_type, c.auth_type as cred_auth_type, s.proxy_type, s.proxy_host, s.proxy_port
  FROM servers s
  LEFT JOIN credentials c ON s.credential_id = c.id
  WHERE s.id = ?1)sql";

constexpr const char* kResolveLoginSql = R"sql(
  SELECT s.host, s.port,
         s.username as s_user, c.username as c_user,
         s.password as s_pass, c.password as c_pass,
         s.key_id   as s_key,  c.key_id   as c_key,
         s.auth_type, c.auth_type as cred_auth_type
  FROM servers s
  LEFT JOIN credentials c ON s.credential_id = c.id
  WHERE s.id=?1)sql";

// The connection request's own statement, kept as the request has always sent it.
constexpr const char* kConnectTargetSql =
    "\n            SELECT s.host, s.port,\n                   s.username as s_user, c.username as c_user,\n"
    "                   s.password as s_pass, c.password as c_pass,\n"
    "                   s.key_id   as s_key,  c.key_id   as c_key,\n"
    "                   s.proxy_type, s.proxy_host, s.proxy_port,\n"
    "                   s.auth_type, c.auth_type as cred_auth_type, s.tunnels,\n"
    "                   s.jump_host_id\n            FROM servers s\n"
    "            LEFT JOIN credentials c ON s.credential_id = c.id\n            WHERE s.id=?1\n        ";

}  // namespace

std::string default_auth_type() { return kDefaultAuthType; }
std::string default_proxy_type() { return kDefaultProxyType; }

vault::DbResult<Statement> prepare_key_query(Database& db) {
  return db.prepare("SELECT private_key, passphrase FROM ssh_keys WHERE id = ?1");
}

std::expected<ConnectionParams, std::string> resolve_connection(Database& db, std::int32_t server_id) {
  Statement st;
  auto row = first_row(db, st, kResolveConnectionSql, server_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("node not found"));
  auto host = st.column_text(0);
  if (!host) return std::unexpected(host.error());
  auto stored_port = read_i32(st, 1);
  if (!stored_port) return std::unexpected(stored_port.error());
  auto port = checked_port(*stored_port);
  if (!port) return std::unexpected(port.error());

  ConnectionParams p;
  p.host = std::move(*host);
  p.port = *port;
  ChosenLogin login = choose_login(read_login_columns(st, 2, 8, 9));
  p.username = trim_unicode(login.username).empty() ? std::string("root") : login.username;
  p.password = std::move(login.password);
  p.proxy_type = opt_text(st, 10).value_or(default_proxy_type());
  p.proxy_host = opt_text(st, 11);
  if (p.proxy_host && p.proxy_host->empty()) p.proxy_host.reset();
  // A server without a proxy keeps whatever port its form left behind (often 0): it is never
  // used, so it is not checked either.
  const bool proxied = p.proxy_type == "socks5" || p.proxy_type == "http";
  if (auto proxy_port = opt_i32(st, 12); proxy_port && proxied) {
    auto checked = checked_port(*proxy_port);
    if (!checked) return std::unexpected("Proxy " + checked.error());
    p.proxy_port = *checked;
  }
  if (login.lookup) {
    auto key = lookup_key(db, *login.key_id, false);
    if (!key) return std::unexpected(key.error());
    if (*key) {
      p.private_key = std::move((*key)->private_key);
      p.passphrase = std::move((*key)->passphrase);
    }
  }
  return p;
}

std::expected<std::optional<JumpLogin>, std::string> resolve_login(Database& db, std::int32_t server_id) {
  Statement st;
  auto row = first_row(db, st, kResolveLoginSql, server_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<JumpLogin>{};
  auto host = st.column_text(0);
  if (!host) return std::unexpected("[DB] jump host: " + host.error());
  auto port = read_i32(st, 1);
  if (!port) return std::unexpected("[DB] jump port: " + port.error());

  JumpLogin j;
  j.host = std::move(*host);
  j.port = *port;
  ChosenLogin login = choose_login(read_login_columns(st, 2, 8, 9));
  j.username = std::move(login.username);
  j.password = std::move(login.password);
  if (login.lookup) {
    auto key = lookup_key(db, *login.key_id, true);
    if (!key) return std::unexpected(key.error());
    if (*key) {
      j.private_key = std::move((*key)->private_key);
      j.passphrase = std::move((*key)->passphrase);
    }
  }
  return std::optional<JumpLogin>(std::move(j));
}

std::expected<ConnectTarget, std::string> read_connect_target(Database& db, std::int32_t server_id) {
  Statement st;
  auto row = first_row(db, st, kConnectTargetSql, server_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string("Server not found"));
  auto host = st.column_text(0);
  if (!host) return std::unexpected("[DB] host: " + host.error());
  auto port = read_i32(st, 1);
  if (!port) return std::unexpected("[DB] port: " + port.error());

  ConnectTarget t;
  t.host = std::move(*host);
  t.port = *port;
  LoginColumns cols = read_login_columns(st, 2, 11, 12);
  t.proxy_type = opt_text(st, 8).value_or(default_proxy_type());
  t.proxy_host = opt_text(st, 9);
  t.proxy_port = opt_i32(st, 10);
  t.tunnels = opt_text(st, 13).value_or("[]");
  t.jump_host_id = opt_i32(st, 14);
  t.auth_type = cols.auth_type;
  t.cred_auth_type = cols.cred_auth_type;
  ChosenLogin login = choose_login(cols);
  t.username = std::move(login.username);
  t.password = std::move(login.password);
  t.key_id = login.key_id;
  if (login.lookup) {
    t.effective_key_id = login.key_id;
    auto key = lookup_key(db, *login.key_id, true);
    if (!key) return std::unexpected(key.error());
    if (*key) {
      t.private_key = std::move((*key)->private_key);
      t.passphrase = std::move((*key)->passphrase);
    }
  }
  return t;
}

ServerAuthFields normalize_server_auth(const std::string& auth_type, const std::optional<std::string>& username,
                                       const std::optional<std::string>& password, std::optional<std::int32_t> key_id,
                                       std::optional<std::int32_t> credential_id) {
  std::optional<std::string> user;
  if (username) {
    std::string trimmed(trim_unicode(*username));
    if (!trimmed.empty()) user = std::move(trimmed);
  }
  ServerAuthFields out;
  if (auth_type == "vault") {
    out.credential_id = credential_id;
  } else if (auth_type == "custom_key") {
    out.username = std::move(user);
    out.key_id = key_id;
  } else {
    out.username = std::move(user);
    out.password = password;
  }
  return out;
}

}  // namespace tessaline::ssh
