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

// The one statement every reader runs: the connection request's own, kept as it has always sent it.
constexpr const char* kServerTargetSql =
    "\n            SELECT s.host, s.port,\n                   s.username as s_user, c.username as c_user,\n"
    "                   s.password as s_pass, c.password as c_pass,\n"
    "                   s.key_id   as s_key,  c.key_id   as c_key,\n"
    "                   s.proxy_type, s.proxy_host, s.proxy_port,\n"
    "                   s.auth_type, c.auth_type as cred_auth_type, s.tunnels,\n"
    "                   s.jump_host_id\n            FROM servers s\n"
    "            LEFT JOIN credentials c ON s.credential_id = c.id\n            WHERE s.id=?1\n        ";

// Column positions in kServerTargetSql.
enum TargetColumn : int {
  kHostColumn = 0,
  kPortColumn = 1,
  kLoginColumns = 2,  // server's and credential's user name, password and key id
  kProxyTypeColumn = 8,
  kProxyHostColumn = 9,
  kProxyPortColumn = 10,
  kAuthTypeColumn = 11,
  kCredAuthTypeColumn = 12,
  kTunnelsColumn = 13,
  kJumpHostColumn = 14,
};

// How one reader words a row whose address does not read, and whether it follows a jump host.
struct RowReading {
  std::string_view host_label;
  std::string_view port_label;
  bool follows_jump_host = true;
};

// The row as a target, without its key (load_key looks that up); nullopt when no row has the id.
std::expected<std::optional<ConnectTarget>, std::string> read_target_row(Database& db, std::int32_t server_id,
                                                                         const RowReading& reading) {
  Statement st;
  auto row = first_row(db, st, kServerTargetSql, server_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ConnectTarget>{};
  auto host = st.column_text(kHostColumn);
  if (!host) return std::unexpected(std::string(reading.host_label) + host.error());
  auto port = read_i32(st, kPortColumn);
  if (!port) return std::unexpected(std::string(reading.port_label) + port.error());

  ConnectTarget t;
  t.host = std::move(*host);
  t.port = *port;
  const auto jump_host = reading.follows_jump_host ? opt_i32(st, kJumpHostColumn) : std::nullopt;
  const auto proxy_port = opt_i32(st, kProxyPortColumn);
  t.route = parse_route(opt_text(st, kProxyTypeColumn).value_or(default_proxy_type()), opt_text(st, kProxyHostColumn),
                        proxy_port ? std::optional<std::int64_t>(*proxy_port) : std::nullopt, jump_host);
  t.tunnels = opt_text(st, kTunnelsColumn).value_or("[]");
  LoginColumns cols = read_login_columns(st, kLoginColumns, kAuthTypeColumn, kCredAuthTypeColumn);
  t.source.auth_type = cols.auth_type;
  t.source.cred_auth_type = cols.cred_auth_type;
  ChosenLogin login = choose_login(cols);
  t.source.key_id = login.key_id;
  if (login.lookup) t.source.effective_key_id = login.key_id;
  t.login = parse_login(std::move(login.username), std::nullopt, std::nullopt, login.password);
  return std::optional<ConnectTarget>(std::move(t));
}

// The chosen saved key into the target's login; a deleted key leaves the login without one. With
// `strict_passphrase` a passphrase of the wrong storage class fails the read instead of counting as none.
std::expected<void, std::string> load_key(Database& db, ConnectTarget& t, bool strict_passphrase) {
  if (!t.source.effective_key_id) return {};
  auto key = lookup_key(db, *t.source.effective_key_id, strict_passphrase);
  if (!key) return std::unexpected(key.error());
  if (*key) {
    t.login.private_key = std::move((*key)->private_key);
    t.login.passphrase = std::move((*key)->passphrase);
  }
  return {};
}

}  // namespace

std::string default_auth_type() { return kDefaultAuthType; }
std::string default_proxy_type() { return kDefaultProxyType; }

vault::DbResult<Statement> prepare_key_query(Database& db) {
  return db.prepare("SELECT private_key, passphrase FROM ssh_keys WHERE id = ?1");
}

std::expected<ConnectTarget, std::string> read_connect_target(Database& db, std::int32_t server_id) {
  auto t = read_target_row(db, server_id, {"[DB] host: ", "[DB] port: "});
  if (!t) return std::unexpected(t.error());
  if (!*t) return std::unexpected(std::string("Server not found"));
  if (auto key = load_key(db, **t, /*strict_passphrase=*/true); !key) return std::unexpected(key.error());
  return std::move(**t);
}

std::expected<std::optional<ConnectTarget>, std::string> resolve_login(Database& db, std::int32_t server_id) {
  auto t = read_target_row(db, server_id, {"[DB] jump host: ", "[DB] jump port: "});
  if (!t || !*t) return t;
  (*t)->route = DirectRoute{};
  if (auto key = load_key(db, **t, /*strict_passphrase=*/true); !key) return std::unexpected(key.error());
  return t;
}

std::expected<ConnectTarget, std::string> resolve_connection(Database& db, std::int32_t server_id) {
  auto t = read_target_row(db, server_id, {"", "", /*follows_jump_host=*/false});
  if (!t) return std::unexpected(t.error());
  if (!*t) return std::unexpected(std::string("node not found"));
  ConnectTarget& target = **t;
  if (auto port = checked_port(target.port); !port) return std::unexpected(port.error());
  if (trim_unicode(target.login.user).empty()) target.login.user = "root";
  // A server without a proxy keeps whatever port its form left behind (often 0): it is never
  // used, so it is not checked either.
  if (const auto* proxy = std::get_if<ProxyRoute>(&target.route); proxy && proxy->port) {
    if (auto checked = checked_port(*proxy->port); !checked) return std::unexpected("Proxy " + checked.error());
  }
  if (auto key = load_key(db, target, /*strict_passphrase=*/false); !key) return std::unexpected(key.error());
  return std::move(target);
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
