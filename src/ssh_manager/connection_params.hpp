// How a saved server row becomes a login: the server's own fields, a shared credential, or a saved
// key, chosen by the row's auth type. The connection request, the jump-host route, the monitor and
// the server commands all read logins through these functions, so the rules live in one place.
//
// The callers hold the open profile's connection lock for the whole call; nothing here takes a
// lock, starts a transaction or writes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ssh_manager/connection_worker.hpp"
#include "vault/vault.hpp"

namespace tessaline::ssh {

inline constexpr const char* kDefaultAuthType = "vault";
inline constexpr const char* kDefaultProxyType = "none";

std::string default_auth_type();
std::string default_proxy_type();

// "SELECT private_key, passphrase FROM ssh_keys WHERE id = ?1", prepared afresh.
vault::DbResult<vault::Statement> prepare_key_query(vault::Database& db);

// The full parameters of one server, for connections that need no prompt (the monitor).
struct ConnectionParams {
  std::string host;
  std::uint16_t port = 0;
  std::string username;  // never empty: "root" when the stored one is blank
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
  std::string proxy_type = kDefaultProxyType;
  std::optional<std::string> proxy_host;  // never empty when present
  std::optional<std::uint16_t> proxy_port;
};

// "node not found" when no row has that id. A stored port outside 1..65535 is refused rather than
// cut to 16 bits, which would silently connect somewhere else.
std::expected<ConnectionParams, std::string> resolve_connection(vault::Database& db, std::int32_t server_id);

// A jump host's address and login; nullopt when no row has that id. The user name is returned as
// stored (possibly empty); the worker trims it.
std::expected<std::optional<JumpLogin>, std::string> resolve_login(vault::Database& db, std::int32_t server_id);

// The server row, its credential and key, as the connection request reads them: "Server not found"
// when no row has that id, "[DB] host: ..." / "[DB] port: ..." when those columns do not read.
std::expected<ConnectTarget, std::string> read_connect_target(vault::Database& db, std::int32_t server_id);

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
