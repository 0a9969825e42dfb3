// Which servers' saved tunnels this profile wrote itself. A shared profile receives servers from
// other members, each stamped with an editor label its writer chose; a label proves nothing. What
// proves a list was written here is a record no one else can reach: per server, the SHA-256 of the
// tunnels text a local save last wrote. The table is local to the profile file: records never
// carry it, a merge never writes it, and a merged text that differs no longer matches it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "vault/database.hpp"

namespace tessaline::vault {

inline constexpr const char* kTunnelWritesTable =
    "CREATE TABLE IF NOT EXISTS tunnels_written_here (server_id INTEGER PRIMARY KEY, tunnels_sha256 TEXT NOT NULL, "
    "FOREIGN KEY(server_id) REFERENCES servers(id) ON DELETE CASCADE)";

// Notes the server's current tunnels text as written here. Call it right after a local save
// wrote the column, in the same hold of the connection.
std::expected<void, std::string> note_tunnels_written_here(Database& db, std::int64_t server_id);
// Notes every server's current tunnels text: for a profile that was its owner's alone until now.
std::expected<void, std::string> note_all_tunnels_written_here(Database& db);
// A copy of a server written here is written here too: its tunnels text is the original's.
std::expected<void, std::string> copy_tunnels_written_here(Database& db, std::int64_t from_id, std::int64_t to_id);
// Whether the server's current tunnels text is the one a local save last wrote. A failed read, a
// value that is not text and a server never saved here all answer false.
bool tunnels_written_here(Database& db, std::int64_t server_id);

}  // namespace tessaline::vault
