#include "ssh_manager/tunnel_origin.hpp"

namespace tessaline::ssh {

namespace {

// Only a row stamped with this profile's current editor label is known to be ours: the writer of
// a record chooses its `edited_by`, so an empty one (cleared by another member, or stamped while
// nobody was signed in) proves nothing.
constexpr const char* kAnotherMemberSql =
    "SELECT 1 FROM servers WHERE id=?1 AND (COALESCE(edited_by,'')='' "
    "OR edited_by IS NOT (SELECT value FROM sync_meta WHERE key='editor_label')) "
    "AND COALESCE((SELECT value FROM sync_meta WHERE key='share_id'),'')<>''";

}  // namespace

bool saved_by_another_member(vault::Database& db, std::int32_t server_id) {
  auto st = db.prepare(kAnotherMemberSql);
  if (!st || !st->bind_all(static_cast<std::int64_t>(server_id))) return true;
  auto row = st->step();
  return !row || *row;
}

}  // namespace tessaline::ssh
