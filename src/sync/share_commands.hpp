// The sharing commands of the page: the account's sharing identity, making a share and inviting
// to it, the lists of shares and members, and joining a share on this machine. Each part keeps
// its commands in a file of its own; register_share_commands adds them all to the table.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud.hpp"
#include "lib/dispatch.hpp"
#include "sync/share_seal.hpp"

namespace tessaline::sync {

void register_share_commands(CommandTable& t);

// The parts register_share_commands gathers.
void register_identity_commands(CommandTable& t);
void register_share_member_commands(CommandTable& t);
void register_share_join_commands(CommandTable& t);

// What the share commands have in common.
inline constexpr const char* kBadGrant = "[SHARE] BAD_GRANT";
inline constexpr const char* kBadDekLen = "[SHARE] BAD_DEK_LEN";

std::expected<std::shared_ptr<cloud::CloudState>, std::string> cloud_state_for(App& app, const Args& args);
// The identity as the cloud session keeps it (one 64-byte value) and as sealing uses it.
SharingIdentity to_sealing_identity(const cloud::SharingIdentity& kept);
cloud::SharingIdentity to_session_identity(const SharingIdentity& identity);

// Opens a grant received as hex with the identity's private key into the share's 32-byte data
// key. A grant that is not hex gives BAD_GRANT, one that does not open `unsealed_failure`
// (whatever the sealing layer's own reason), one that opens to another length BAD_DEK_LEN.
std::expected<SecretArray<32>, std::string> open_share_grant(const SharingIdentity& identity,
                                                             std::string_view grant_hex,
                                                             std::string_view unsealed_failure);

// The file of remembered sharing keys in the app's data folder.
std::filesystem::path key_pins_path(App& app);

// Checks (on the blocking pool) the key the service gave for an address against the one
// remembered for it, remembering it at first use; see check_pinned_key. The confirmation is the
// command's optional "confirmFingerprint".
asio::awaitable<std::expected<void, std::string>> check_service_key(App& app, const std::string& email,
                                                                    const X25519PublicKey& key,
                                                                    const std::optional<std::string>& confirmed);

}  // namespace tessaline::sync
