// The large profile the vault benchmarks share: 10,000 servers and 100,000 history rows, about
// the biggest profile a heavy user keeps, so a save of it is the longest one a command waits for.
#pragma once

#include <cstdint>
#include <string>

#include "vault/database.hpp"

namespace tessaline::bench {

inline constexpr int kLargeProfileServers = 10000;
inline constexpr int kLargeProfileHistoryRows = 100000;

// Adds the rows to a database that already has the profile schema, in one transaction.
inline void fill_large_profile(vault::Database& db) {
  (void)db.exec("BEGIN");
  auto s = db.prepare("INSERT INTO servers (name, host, port, username, password) VALUES (?1, ?2, 22, 'root', ?3)");
  for (int i = 0; i < kLargeProfileServers; ++i) {
    s->reset();
    (void)s->bind_all("server-" + std::to_string(i), "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                      "secret-" + std::to_string(i * 7919));
    (void)s->run();
  }
  auto h =
      db.prepare("INSERT INTO cmd_history (server_id, server_name, command, ts, exit_code) VALUES (?1, ?2, ?3, ?4, 0)");
  for (int i = 0; i < kLargeProfileHistoryRows; ++i) {
    h->reset();
    (void)h->bind_all(std::int64_t{i % kLargeProfileServers + 1}, "server-" + std::to_string(i % kLargeProfileServers),
                      "systemctl status service-" + std::to_string(i % 97), std::int64_t{1700000000000 + i});
    (void)h->run();
  }
  (void)db.exec("COMMIT");
}

}  // namespace tessaline::bench
