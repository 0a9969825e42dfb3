// The large profiles the benchmarks share. The default, 10,000 servers and 100,000 history rows, is
// about the biggest profile a heavy user keeps, so a save of it is the longest one a command waits
// for; the page benchmark also takes 1,000 and 50,000 servers, always with ten history rows per
// server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vault/database.hpp"

namespace tessaline::bench {

inline constexpr int kLargeProfileServers = 10000;
inline constexpr int kHistoryRowsPerServer = 10;
inline constexpr int kLargeProfileHistoryRows = kLargeProfileServers * kHistoryRowsPerServer;

struct LargeProfileShape {
  int servers = kLargeProfileServers;
  int history_rows = kLargeProfileHistoryRows;
  // Folders "Folder 00".. ; the first `root_share` of the servers stay at the top level, the rest
  // go into the folders in turn.
  int folders = 0;
  double root_share = 1.0;
};

inline LargeProfileShape profile_of(int servers, int folders = 0, double root_share = 1.0) {
  return {servers, servers * kHistoryRowsPerServer, folders, root_share};
}

// Server "srv-<i>" at a host numbered after i, a password login on port 22.
inline std::string large_profile_server_name(int i) { return "srv-" + std::to_string(i); }

// Adds the rows to a database that already has the profile schema, in one transaction.
inline void fill_large_profile(vault::Database& db, const LargeProfileShape& shape = {}) {
  (void)db.exec("BEGIN");
  const int width = static_cast<int>(std::to_string(shape.folders > 0 ? shape.folders - 1 : 0).size());
  auto f = db.prepare("INSERT INTO folders (name) VALUES (?1)");
  for (int i = 0; i < shape.folders; ++i) {
    std::string number = std::to_string(i);
    f->reset();
    (void)f->bind_all("Folder " + std::string(width - number.size(), '0') + number);
    (void)f->run();
  }
  std::vector<std::int64_t> folder_ids;
  auto ids = db.prepare("SELECT id FROM folders ORDER BY id");
  while (*ids->step()) folder_ids.push_back(*ids->column_int64(0));
  const int at_root = static_cast<int>(shape.servers * shape.root_share + 0.5);
  auto s = db.prepare(
      "INSERT INTO servers (name, host, port, username, password, auth_type, folder_id, position) "
      "VALUES (?1, ?2, 22, 'root', ?3, 'custom_pass', ?4, ?5)");
  for (int i = 0; i < shape.servers; ++i) {
    std::optional<std::int64_t> folder;
    if (i >= at_root && !folder_ids.empty())
      folder = folder_ids[static_cast<std::size_t>(i - at_root) % folder_ids.size()];
    s->reset();
    (void)s->bind_all(
        large_profile_server_name(i),
        "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
        "secret-" + std::to_string(i * 7919), folder, std::int64_t{i});
    (void)s->run();
  }
  auto h =
      db.prepare("INSERT INTO cmd_history (server_id, server_name, command, ts, exit_code) VALUES (?1, ?2, ?3, ?4, 0)");
  for (int i = 0; i < shape.history_rows; ++i) {
    h->reset();
    (void)h->bind_all(std::int64_t{i % shape.servers + 1}, large_profile_server_name(i % shape.servers),
                      "systemctl status service-" + std::to_string(i % 97), std::int64_t{1700000000000 + i});
    (void)h->run();
  }
  (void)db.exec("COMMIT");
}

}  // namespace tessaline::bench
