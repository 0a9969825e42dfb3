#include "ssh_manager/tunnel_origin.hpp"

#include "vault/tunnel_writes.hpp"

namespace tessaline::ssh {

namespace {

constexpr const char* kSharedProfileSql = "SELECT 1 FROM sync_meta WHERE key='share_id' AND COALESCE(value,'')<>''";

// A failed read counts as shared: the stricter answer.
bool shared_profile(vault::Database& db) {
  auto st = db.prepare(kSharedProfileSql);
  if (!st) return true;
  auto row = st->step();
  return !row || *row;
}

}  // namespace

bool saved_by_another_member(vault::Database& db, std::int32_t server_id) {
  // A record's `edited_by` is whatever its writer typed as a label, so only the profile's own
  // note of what it wrote tells the server's tunnels apart from another member's.
  return shared_profile(db) && !vault::tunnels_written_here(db, server_id);
}

}  // namespace tessaline::ssh
