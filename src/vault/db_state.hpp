// The open profile: database connection, key, salt, file path, selected name and clock, each part
// behind its own lock. A caller holding several parts takes them in the order conn, key, salt,
// path, hlc and releases them in reverse; `profile` is always taken alone. A lock whose holder
// unwound while holding it stays refused for the rest of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vault/database.hpp"
#include "vault/poison_lock.hpp"
#include "vault/secret_bytes.hpp"

namespace tessaline::sync {
class HlcClock;
}

namespace tessaline::vault {

using ConnectionLock = PoisonLock<std::optional<Database>>;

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

}  // namespace tessaline::vault
