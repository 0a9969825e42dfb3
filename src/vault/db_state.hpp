// The open profile: database connection, key, salt, file path, selected name and clock, each part
// behind its own lock. A caller holding several parts takes them in the order conn, key, salt,
// path, hlc and releases them in reverse; `profile` is always taken alone. A lock whose holder
// unwound while holding it stays refused for the rest of the process. Work on the open database
// takes the connection lock through `lock_open_database`, the one place that tells a refused lock
// and a closed profile apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vault/database.hpp"
#include "vault/poison_lock.hpp"
#include "vault/secret_bytes.hpp"

namespace tessaline::sync {
class HlcClock;
}

namespace tessaline::vault {

using ConnectionLock = PoisonLock<std::optional<Database>>;
using ConnectionGuard = ConnectionLock::Guard;

inline constexpr std::string_view kConnectionLockFailed = "[STATE] LOCK_FAILED";
inline constexpr std::string_view kDatabaseNotInitialized = "[STATE] DATABASE_NOT_INITIALIZED";

struct DbState {
  static constexpr const char* kStateName = "tessaline_lib::DbState";

  DbState() = default;
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;
  // VaultKey wipes itself when the state goes.
  ~DbState() = default;

  // Shared so that background work (the save task, a host-key check) can hold the lock's handle.
  std::shared_ptr<ConnectionLock> conn = std::make_shared<ConnectionLock>();
  PoisonLock<std::optional<std::filesystem::path>> path;
  PoisonLock<std::optional<std::string>> profile;
  PoisonLock<std::shared_ptr<sync::HlcClock>> hlc;
  PoisonLock<std::optional<VaultKey>> key;
  PoisonLock<std::optional<VaultSalt>> salt;
  // Moves on at every open, close and selection of a profile. Work that waits outside the locks
  // (a sync round on the network) notes it first and writes only while it still holds that value,
  // so records of one profile never land in another that was opened meanwhile.
  std::atomic<std::uint64_t> epoch{0};
};

// The connection lock, held, over an open database: `***guard` is the database. A lock that an
// earlier holder left while failing gives `refused`, no open profile gives `closed`; callers pass
// their own texts where theirs differ.
inline std::expected<ConnectionGuard, std::string> lock_open_database(
    ConnectionLock& lock, std::string_view refused = kConnectionLockFailed,
    std::string_view closed = kDatabaseNotInitialized) {
  auto guard = lock.lock();
  if (!guard) return std::unexpected(std::string(refused));
  if (!**guard) return std::unexpected(std::string(closed));
  return std::move(*guard);
}

inline std::expected<ConnectionGuard, std::string> lock_open_database(
    DbState& state, std::string_view refused = kConnectionLockFailed,
    std::string_view closed = kDatabaseNotInitialized) {
  return lock_open_database(*state.conn, refused, closed);
}

}  // namespace tessaline::vault
