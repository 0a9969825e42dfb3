/*
 * Keeps the app's profile hooks and closes the open profile by emptying DbState one lock at a
 * time, carrying on past a refused lock so the remaining parts are still cleared.
 */
#include "vault/vault.hpp"

namespace tessaline::vault {

void set_profile_hooks(App& app, ProfileHooks hooks) { app.hooks().install(std::move(hooks)); }

ProfileHooks profile_hooks(const App& app) { return app.hooks().get<ProfileHooks>(); }

VoidResult clear_open_profile(DbState& state) {
  std::optional<std::string> refused;
  auto refuse = [&](const char* text) {
    // The first refusal wins: with key and path both refused, the caller gets the key's text.
    if (!refused) refused = text;
  };
  // Comes first, so the epoch moves even when a lock is refused.
  state.epoch.fetch_add(1);
  if (auto g = state.conn->lock()) {
    (*g)->reset();
  } else {
    refuse("[STATE] LOCK_FAILED_CONN");
  }
  if (auto g = state.key.lock()) {
    if (**g) (**g)->wipe();
    (*g)->reset();
  } else {
    refuse("[STATE] LOCK_FAILED_KEY");
  }
  if (auto g = state.salt.lock()) {
    (*g)->reset();
  } else {
    refuse("[STATE] LOCK_FAILED_SALT");
  }
  if (auto g = state.path.lock()) {
    (*g)->reset();
  } else {
    refuse("[STATE] LOCK_FAILED_PATH");
  }
  if (auto g = state.profile.lock()) {
    (*g)->reset();
  } else {
    refuse("[STATE] LOCK_FAILED_PROFILE");
  }
  if (auto g = state.hlc.lock()) {
    (*g)->reset();
  } else {
    refuse("[STATE] LOCK_FAILED_HLC");
  }
  if (refused) return std::unexpected(*refused);
  return {};
}

}  // namespace tessaline::vault
