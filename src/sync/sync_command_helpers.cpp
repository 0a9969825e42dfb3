#include "sync/sync_command_helpers.hpp"

namespace tessaline::sync {

std::vector<std::string> upsert_set_clause(const std::vector<std::string>& columns, std::string_view table,
                                           bool keep_local_position) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& column : columns) {
    if (column == "uuid") continue;
    if (column == "position" && keep_local_position) {
      out.push_back("position=" + std::string(table) + ".position");
    } else {
      out.push_back(column + "=excluded." + column);
    }
  }
  return out;
}

std::expected<SelectedProfile, std::string> selected_profile(vault::DbState& db) {
  auto profile = db.profile.lock();
  if (!profile) return std::unexpected(std::string("[STATE] LOCK_PROFILE"));
  if (!**profile) return std::unexpected(std::string("[SYNC] NO_PROFILE_OPEN"));
  return SelectedProfile{***profile, db.epoch.load()};
}

}  // namespace tessaline::sync
