// Handing a share's current data key to its members: after the owner replaces the key (revoking a
// member), and again in the owner's later sync rounds for every member the hand-over missed. A
// member left on the old key keeps writing with it, and the revoked member holds that key, so the
// owner keeps the list of such members in `sync_meta` and tries them again until each has the key.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "lib/app.hpp"
#include "vault/database.hpp"

namespace tessaline::sync {

// The status of a member who was revoked.
inline constexpr const char* kRevokedStatus = "revoked";

// A line on standard output, at once.
void print_share_line(const std::string& line);

// The addresses (a JSON array of texts) of the members still waiting for the current key.
inline constexpr const char* kResealPendingKey = "reseal_pending";

// The answer that names the members without the current key.
std::string reseal_failed(const std::vector<std::string>& emails);

// How handing the key to one member ended.
enum class ResealEnd {
  kSent,
  kNoAccount,  // the account is gone: nobody to hand the key to
  kNotSent,    // the member's key changed, or the service refused the invitation: try again later
  kFailed,     // the lookup, the member's key or the sealing failed
};
struct ResealOutcome {
  ResealEnd end = ResealEnd::kSent;
  std::string error;
};

// Seals `key` to the member's public key (checked against the one remembered for the address) and
// sends it with the member's current role. A member not sent to is named on standard output.
asio::awaitable<ResealOutcome> reseal_to_member(App& app, cloud::CloudState& cloud, const std::string& share_id,
                                                const cloud::MemberInfo& member, std::span<const std::uint8_t> key);

// The members waiting for the current key; none when the list is absent or unreadable.
std::vector<std::string> read_pending_reseals(vault::Database& db);
// Replaces the list; an empty list removes it.
std::expected<void, std::string> store_pending_reseals(vault::Database& db, const std::vector<std::string>& emails);

// The owner's retry: hands `key` to each waiting member who is still in the share and answers
// those still waiting. A member who left, was revoked or whose account is gone no longer waits.
asio::awaitable<std::vector<std::string>> resend_pending_keys(App& app, cloud::CloudState& cloud,
                                                              const std::string& share_id,
                                                              const std::vector<std::string>& pending,
                                                              std::span<const std::uint8_t> key);

}  // namespace tessaline::sync
