#include "sync/share_reseal.hpp"

#include <algorithm>
#include <cstdio>

#include "lib/json_value.hpp"
#include "sync/share_commands.hpp"
#include "sync/sync.hpp"
#include "sync/sync_meta_values.hpp"

namespace tessaline::sync {

void print_share_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

namespace {

ResealOutcome not_sent(const cloud::MemberInfo& member, std::string why) {
  print_share_line("[SHARE] re-seal failed for " + member.email + ": " + why + "\n");
  return {ResealEnd::kNotSent, std::move(why)};
}

}  // namespace

std::string reseal_failed(const std::vector<std::string>& emails) {
  std::string names;
  for (const auto& e : emails) names += (names.empty() ? "" : ", ") + e;
  return "[SHARE] RESEAL_FAILED: the shared key was replaced, but it could not be sent to " + names +
         " \xE2\x80\x94 they cannot open what is synced from now on until you revoke again from the members list "
         "or invite them anew.";
}

asio::awaitable<ResealOutcome> reseal_to_member(App& app, cloud::CloudState& cloud, const std::string& share_id,
                                                const cloud::MemberInfo& member, std::span<const std::uint8_t> key) {
  auto found = co_await cloud::lookup_public_key(app, cloud, member.email);
  if (!found) co_return ResealOutcome{ResealEnd::kFailed, found.error()};
  if (!*found) co_return ResealOutcome{ResealEnd::kNoAccount, {}};
  auto public_key = decode_public_key_hex((*found)->public_key);
  if (!public_key) co_return ResealOutcome{ResealEnd::kFailed, public_key.error()};
  // A key other than the one remembered for the address is not sealed to: the member waits until
  // the owner invites them again and confirms it.
  const std::optional<std::string> unconfirmed;
  if (auto pinned = co_await check_service_key(app, member.email, *public_key, unconfirmed); !pinned)
    co_return not_sent(member, pinned.error());
  auto grant = seal_for_member(*public_key, key);
  if (!grant) co_return ResealOutcome{ResealEnd::kFailed, grant.error()};
  std::string grant_hex = hex_encode(*grant);
  auto invited = co_await cloud::invite_share_member(app, cloud, share_id, member.email, member.role, grant_hex);
  if (!invited) co_return not_sent(member, invited.error());
  co_return ResealOutcome{};
}

std::vector<std::string> read_pending_reseals(vault::Database& db) {
  auto text = read_sync_meta(db, kResealPendingKey);
  if (!text) return {};
  auto list = Json::parse(*text, nullptr, false);
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& e : list)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::expected<void, std::string> store_pending_reseals(vault::Database& db, const std::vector<std::string>& emails) {
  if (emails.empty()) return db.execute("DELETE FROM sync_meta WHERE key=?1", std::string_view(kResealPendingKey));
  return store_sync_meta(db, kResealPendingKey, encode_json(Json(emails)));
}

asio::awaitable<std::vector<std::string>> resend_pending_keys(App& app, cloud::CloudState& cloud,
                                                              const std::string& share_id,
                                                              const std::vector<std::string>& pending,
                                                              std::span<const std::uint8_t> key) {
  auto members = co_await cloud::fetch_share_members(app, cloud, share_id);
  if (!members) {
    print_share_line("[SHARE] re-seal postponed: " + members.error() + "\n");
    co_return pending;
  }
  std::vector<std::string> still;
  for (const auto& email : pending) {
    auto member = std::ranges::find(*members, email, &cloud::MemberInfo::email);
    if (member == members->end() || member->role == kOwnerRole || member->status == kRevokedStatus) continue;
    const ResealOutcome sent = co_await reseal_to_member(app, cloud, share_id, *member, key);
    if (sent.end == ResealEnd::kFailed)
      print_share_line("[SHARE] re-seal failed for " + email + ": " + sent.error + "\n");
    if (sent.end == ResealEnd::kNotSent || sent.end == ResealEnd::kFailed) still.push_back(email);
  }
  co_return still;
}

}  // namespace tessaline::sync
