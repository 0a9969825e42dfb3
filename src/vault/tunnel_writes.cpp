/*
 * Stores a hex SHA-256 of a server's tunnels column and later tells whether the column still
 * hashes to it. Noting and checking both go through tunnels_digest, so a change to its hashing or
 * encoding would stop the stored rows from matching. Copying carries the stored digest over
 * without reading either server's text.
 */
#include "vault/tunnel_writes.hpp"

#include <optional>
#include <vector>

#include "lib/hex.hpp"
#include "lib/sha256.hpp"

namespace tessaline::vault {

namespace {

constexpr const char* kReadTunnelsSql = "SELECT tunnels FROM servers WHERE id=?1";
constexpr const char* kReadNotedSql = "SELECT tunnels_sha256 FROM tunnels_written_here WHERE server_id=?1";
constexpr const char* kNoteSql =
    "INSERT INTO tunnels_written_here(server_id, tunnels_sha256) VALUES(?1, ?2) "
    "ON CONFLICT(server_id) DO UPDATE SET tunnels_sha256=excluded.tunnels_sha256";
// When ?1 has no note the SELECT yields nothing, so a note ?2 already has stays as it was.
// SQLite's parser needs the WHERE here to tell ON CONFLICT from a join's ON.
constexpr const char* kCopySql =
    "INSERT INTO tunnels_written_here(server_id, tunnels_sha256) SELECT ?2, tunnels_sha256 FROM tunnels_written_here "
    "WHERE server_id=?1 ON CONFLICT(server_id) DO UPDATE SET tunnels_sha256=excluded.tunnels_sha256";

// The digest of the server's tunnels text (a NULL column reads as the empty text); none when the
// row is missing, unreadable or holds another kind of value.
std::optional<std::string> tunnels_digest(Database& db, std::int64_t server_id) {
  auto st = db.prepare(kReadTunnelsSql);
  if (!st || !st->bind(1, server_id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto text = st->column_opt_text(0);
  if (!text) return std::nullopt;
  // NULL and the empty text share one digest, so a change between them still matches.
  auto digest = sha256(text->value_or(""));
  if (!digest) return std::nullopt;
  return hex_encode(*digest);
}

}  // namespace

std::expected<void, std::string> note_tunnels_written_here(Database& db, std::int64_t server_id) {
  auto digest = tunnels_digest(db, server_id);
  if (!digest) return std::unexpected("no readable tunnels text for server " + std::to_string(server_id));
  return db.execute(kNoteSql, server_id, *digest);
}

std::expected<void, std::string> note_all_tunnels_written_here(Database& db) {
  auto st = db.prepare("SELECT id FROM servers");
  if (!st) return std::unexpected(st.error());
  // Ids are gathered first, so no note is written while the query is still being stepped.
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (auto id = st->column_int64(0)) ids.push_back(*id);
  }
  // A server whose text cannot be read stays unnoted: its tunnels wait for the user.
  for (std::int64_t id : ids) (void)note_tunnels_written_here(db, id);
  return {};
}

std::expected<void, std::string> copy_tunnels_written_here(Database& db, std::int64_t from_id, std::int64_t to_id) {
  return db.execute(kCopySql, from_id, to_id);
}

// Only content counts: if "a" was noted, a column changed to "b" answers false, and true again
// once it returns to "a".
bool tunnels_written_here(Database& db, std::int64_t server_id) {
  auto digest = tunnels_digest(db, server_id);
  if (!digest) return false;
  auto st = db.prepare(kReadNotedSql);
  if (!st || !st->bind(1, server_id)) return false;
  auto row = st->step();
  if (!row || !*row) return false;
  auto noted = st->column_text(0);
  return noted && *noted == *digest;
}

}  // namespace tessaline::vault
