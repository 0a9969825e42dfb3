// How a saved server row becomes a connect target: the server's own fields, a shared credential, or
// a saved key, chosen by the row's auth type, and the route its proxy and jump host columns name.
// The connection request, the jump-host route, the monitor and the server commands all read
// servers through these functions, so the rules live in one place.
//
// The callers hold the open profile's connection lock for the whole call; nothing here takes a
// lock, starts a transaction or writes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ssh_manager/connect_target.hpp"
#include "vault/vault.hpp"

namespace tessaline::ssh {

inline constexpr const char* kDefaultAuthType = "vault";
inline constexpr const char* kDefaultProxyType = "none";

std::string default_auth_type();
std::string default_proxy_type();

// "SELECT private_key, passphrase FROM ssh_keys WHERE id = ?1", prepared afresh.
vault::DbResult<vault::Statement> prepare_key_query(vault::Database& db);

// Every reader below runs the same statement on the server row and turns it into the one
// ConnectTarget: the address as stored, the route and the login chosen by the row's auth type;
// each words its own failures and finishes the record for its kind of connection.

// The server row, its credential and key, as the connection request reads them: "Server not found"
// when no row has that id, "[DB] host: ..." / "[DB] port: ..." when those columns do not read.
std::expected<ConnectTarget, std::string> read_connect_target(vault::Database& db, std::int32_t server_id);

// A jump host's target, always reached directly (its own proxy and jump host are not read); nullopt
// when no row has that id. The port and user name are returned as stored (the user possibly
// empty); the worker checks and trims them.
std::expected<std::optional<ConnectTarget>, std::string> resolve_login(vault::Database& db, std::int32_t server_id);

// A server's target for connections that need no prompt (the monitor): "node not found" when no
// row has that id; the port and a proxy's port checked (a stored value outside 1..65535 is refused
// rather than cut to 16 bits, which would silently connect somewhere else); the user "root" when
// the stored one is blank; its jump host is not followed. An unreadable passphrase counts as none.
std::expected<ConnectTarget, std::string> resolve_connection(vault::Database& db, std::int32_t server_id);

// The login fields a server row keeps for its auth type.
struct ServerAuthFields {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::int32_t> key_id;
  std::optional<std::int32_t> credential_id;

  bool operator==(const ServerAuthFields&) const = default;
};

ServerAuthFields normalize_server_auth(const std::string& auth_type, const std::optional<std::string>& username,
                                       const std::optional<std::string>& password, std::optional<std::int32_t> key_id,
                                       std::optional<std::int32_t> credential_id);

}  // namespace tessaline::ssh
