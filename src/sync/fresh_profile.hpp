// A new local profile that a restore or an import fills from the cloud service. Whatever fails
// once it exists removes it again, and only it: a file that appeared under the name meanwhile is
// never opened, filled or deleted, and a profile the user opened meanwhile is never closed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "lib/app.hpp"
#include "vault/vault.hpp"

namespace tessaline::sync {

struct FreshProfile {
  std::filesystem::path file;
  // The opening of the profile that this one is: writes into it check it first.
  std::uint64_t epoch = 0;
};

// Saves the profile open until now (its unsaved changes stay; a failed save stops here before
// anything changed), then creates and opens `name` under `password`, which it wipes. The caller
// has checked the name and the password.
asio::awaitable<std::expected<FreshProfile, std::string>> open_fresh_profile(App& app,
                                                                             const std::shared_ptr<vault::DbState>& db,
                                                                             const std::string& name,
                                                                             SecretString& password);

// Removes the half-made profile: closed only while it is still the open one, its file deleted.
void discard_fresh_profile(vault::DbState& db, const FreshProfile& fresh);

}  // namespace tessaline::sync
