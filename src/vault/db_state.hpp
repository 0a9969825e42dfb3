// The open profile: database connection, key, salt, file path, profile name and clock, each part
// behind its own blocking mutex. Parts are taken in the order connection, key, salt, path, clock.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaline::vault {

class Database;  // the in-memory profile database
class HlcClock;  // the profile's hybrid logical clock

template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

struct DbState {
  static constexpr const char* kStateName = "tessaline_lib::DbState";

  Guarded<std::shared_ptr<Database>> conn;
  Guarded<std::optional<std::filesystem::path>> path;
  Guarded<std::optional<std::string>> profile;
  Guarded<std::shared_ptr<HlcClock>> hlc;
  Guarded<std::optional<std::vector<unsigned char>>> key;
  Guarded<std::optional<std::vector<unsigned char>>> salt;
};

}  // namespace tessaline::vault
