// What the sharing commands share, and the one registration of all of them.
#include "sync/share_commands.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "lib/hex.hpp"
#include "sync/key_pins.hpp"

namespace tessaline::sync {

// The lookup passes the running command's name along with the state key; callers return the error
// as their own failure before touching the pointer.
std::expected<std::shared_ptr<cloud::CloudState>, std::string> cloud_state_for(App& app, const Args& args) {
  return app.states().for_command<cloud::CloudState>("cloud", args.command());
}

// Wraps the session's value as it is, and to_session_identity hands the same bytes back, so
// neither direction checks or derives anything.
SharingIdentity to_sealing_identity(const cloud::SharingIdentity& kept) { return SharingIdentity{kept}; }

cloud::SharingIdentity to_session_identity(const SharingIdentity& identity) { return identity.bytes; }

std::expected<SecretArray<32>, std::string> open_share_grant(const SharingIdentity& identity,
                                                             std::string_view grant_hex,
                                                             std::string_view unsealed_failure) {
  auto grant = hex_decode(grant_hex);
  if (!grant) return std::unexpected(std::string(kBadGrant));
  auto opened = unseal_from_share(identity.private_key(), *grant);
  if (!opened) return std::unexpected(std::string(unsealed_failure));
  SecretArray<32> key;
  // The length must be settled before the copy, which is bounded only by the opened data: 33 bytes
  // would run past the 32-byte key, and 31 would leave its last byte unwritten.
  if (opened->size() != key.size()) return std::unexpected(std::string(kBadDekLen));
  std::copy(opened->begin(), opened->end(), key.bytes.begin());
  return key;
}

std::filesystem::path key_pins_path(App& app) { return app.data_dir() / kKeyPinsFile; }

asio::awaitable<std::expected<void, std::string>> check_service_key(App& app, const std::string& email,
                                                                    const X25519PublicKey& key,
                                                                    const std::optional<std::string>& confirmed) {
  const std::filesystem::path file = key_pins_path(app);
  // The lambda holds references only. `file` lives in this coroutine's frame, but the other three
  // belong to the caller, who must keep them alive until the await finishes, as co_awaiting the
  // call directly does.
  auto check = [&file, &email, &key, &confirmed] { return check_pinned_key(file, email, key, confirmed); };
  std::expected<void, std::string> r = co_await run_blocking(app.runtime().blocking_pool(), std::move(check));
  co_return r;
}

// Adds the identity, member and join commands; register_share_admin_commands is not called from
// here.
void register_share_commands(CommandTable& t) {
  register_identity_commands(t);
  register_share_member_commands(t);
  register_share_join_commands(t);
}

}  // namespace tessaline::sync
