// The typed calls of the service's sync, key, share and profile-list endpoints. Each is one
// signed-in request over the common path; they carry records and key texts unchanged.
#include "cloud/cloud_request.hpp"
#include "lib/json_writer.hpp"
#include "vault/vault.hpp"

namespace tessaline::cloud {

namespace {

using Records = std::vector<SyncRecord>;

// A sync reply is the whole cloud copy of one profile. A profile's database image is bounded, and
// its records travel as hex (twice the bytes) inside JSON records whose framing at most doubles
// them again, so a reply past this bound is not a copy of any profile we could hold.
constexpr std::size_t kSyncReplyLimit = 4 * vault::kMaxImageBytes;

void write_records(std::string& out, const Records& records) { write_record_list(out, records); }

// Share bodies are sorted maps: their keys go out in ascending byte order, whatever the caller's.
std::string sorted_body(const Json& members) { return encode_json(members); }

asio::awaitable<std::expected<Records, std::string>> exchange(App& app, CloudState& s, std::string path,
                                                              std::string body) {
  CloudCall call{"POST", std::move(path), std::move(body), kSyncReplyLimit};
  auto reply = co_await signed_record<SyncExchangeResp>(app, s, std::move(call));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->records);
}

}  // namespace

asio::awaitable<std::expected<Records, std::string>> exchange_sync_records(App& app, CloudState& s, std::string profile,
                                                                           std::string since, const Records& records,
                                                                           std::optional<std::string> name) {
  std::string body;
  JsonObjectWriter w(body);
  w.str("profile", profile).str("since", since).nested("records", [&records](std::string& o) {
    write_records(o, records);
  });
  if (name) w.str("name", *name);
  w.end();
  co_return co_await exchange(app, s, "/sync", std::move(body));
}

asio::awaitable<std::expected<Records, std::string>> exchange_share_records(App& app, CloudState& s,
                                                                            std::string share_id, std::string since,
                                                                            const Records& records) {
  std::string body;
  JsonObjectWriter(body)
      .str("share_id", share_id)
      .str("since", since)
      .nested("records", [&records](std::string& o) { write_records(o, records); })
      .end();
  co_return co_await exchange(app, s, "/shares/sync", std::move(body));
}

asio::awaitable<std::expected<std::int64_t, std::string>> delete_cloud_copy(App& app, CloudState& s,
                                                                            std::string profile) {
  std::string body;
  JsonObjectWriter(body).str("profile", profile).end();
  CloudCall call{"POST", "/sync/delete", std::move(body)};
  auto reply = co_await signed_record<SyncDeleteResp>(app, s, std::move(call));
  if (!reply) co_return std::unexpected(reply.error());
  co_return reply->deleted;
}

asio::awaitable<std::expected<MyKeys, std::string>> fetch_my_keys(App& app, CloudState& s) {
  CloudCall call{"GET", "/keys/me", std::nullopt};
  co_return co_await signed_record<MyKeys>(app, s, std::move(call));
}

asio::awaitable<std::expected<PublishKeyResp, std::string>> publish_identity_keys(App& app, CloudState& s,
                                                                                  std::string public_key,
                                                                                  std::string wrapped_privkey,
                                                                                  std::string enc_salt) {
  std::string body;
  JsonObjectWriter(body)
      .str("public_key", public_key)
      .str("wrapped_privkey", wrapped_privkey)
      .str("enc_salt", enc_salt)
      .end();
  CloudCall call{"POST", "/keys/publish", std::move(body)};
  co_return co_await signed_record<PublishKeyResp>(app, s, std::move(call));
}

asio::awaitable<std::expected<std::optional<PubkeyInfo>, std::string>> lookup_public_key(App& app, CloudState& s,
                                                                                         std::string email) {
  std::string body;
  JsonObjectWriter(body).str("email", email).end();
  CloudCall call{"POST", "/keys/lookup", std::move(body)};
  auto reply = co_await send_signed(app, s, call, true);
  if (!reply) co_return std::unexpected(reply.error());
  if (!*reply) co_return std::optional<PubkeyInfo>{};
  auto info = decode_reply<PubkeyInfo>(s, call, **reply);
  if (!info) co_return std::unexpected(info.error());
  co_return std::optional<PubkeyInfo>(std::move(*info));
}

asio::awaitable<std::expected<bool, std::string>> create_share_remote(App& app, CloudState& s, std::string share_id,
                                                                      std::string name, std::string sealed_dek) {
  Json members = Json::object();
  members["share_id"] = std::move(share_id);
  members["name"] = std::move(name);
  members["sealed_dek"] = std::move(sealed_dek);
  std::string body = sorted_body(members);
  co_return co_await cloud_post_json(app, s, "/shares/create", std::move(body));
}

std::expected<void, std::string> share_created_or_error(bool ok) {
  if (ok) return {};
  return std::unexpected("[SHARE] NOT_CREATED: the cloud service did not create the share");
}

asio::awaitable<std::expected<std::int64_t, std::string>> invite_share_member(App& app, CloudState& s,
                                                                              std::string share_id, std::string email,
                                                                              std::string role,
                                                                              std::string sealed_dek) {
  Json members = Json::object();
  members["share_id"] = std::move(share_id);
  members["email"] = std::move(email);
  members["role"] = std::move(role);
  members["sealed_dek"] = std::move(sealed_dek);
  CloudCall call{"POST", "/shares/invite", sorted_body(members)};
  auto reply = co_await signed_record<InviteResp>(app, s, std::move(call));
  if (!reply) co_return std::unexpected(reply.error());
  co_return reply->member_user_id;
}

namespace {

std::string share_id_body(std::string share_id) {
  Json members = Json::object();
  members["share_id"] = std::move(share_id);
  return sorted_body(members);
}

}  // namespace

asio::awaitable<std::expected<std::vector<MemberInfo>, std::string>> fetch_share_members(App& app, CloudState& s,
                                                                                         std::string share_id) {
  CloudCall call{"POST", "/shares/members", share_id_body(std::move(share_id))};
  auto reply = co_await signed_record<MembersResp>(app, s, std::move(call));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->members);
}

asio::awaitable<std::expected<DekResp, std::string>> fetch_share_dek(App& app, CloudState& s, std::string share_id) {
  CloudCall call{"POST", "/shares/dek", share_id_body(std::move(share_id))};
  co_return co_await signed_record<DekResp>(app, s, std::move(call));
}

asio::awaitable<std::expected<bool, std::string>> leave_share(App& app, CloudState& s, std::string share_id) {
  std::string body = share_id_body(std::move(share_id));
  co_return co_await cloud_post_json(app, s, "/shares/leave", std::move(body));
}

asio::awaitable<std::expected<bool, std::string>> delete_share_remote(App& app, CloudState& s, std::string share_id) {
  std::string body = share_id_body(std::move(share_id));
  co_return co_await cloud_post_json(app, s, "/shares/delete", std::move(body));
}

asio::awaitable<std::expected<std::vector<ShareInfo>, std::string>> list_shares_remote(App& app, CloudState& s) {
  CloudCall call{"POST", "/shares/list", sorted_body(Json::object())};
  auto reply = co_await signed_record<SharesListResp>(app, s, std::move(call));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->shares);
}

asio::awaitable<std::expected<AcceptResp, std::string>> accept_share_remote(App& app, CloudState& s,
                                                                            std::string share_id) {
  CloudCall call{"POST", "/shares/accept", share_id_body(std::move(share_id))};
  co_return co_await signed_record<AcceptResp>(app, s, std::move(call));
}

asio::awaitable<std::expected<bool, std::string>> set_share_role_remote(App& app, CloudState& s, std::string share_id,
                                                                        std::int64_t member_user_id, std::string role) {
  Json members = Json::object();
  members["share_id"] = std::move(share_id);
  members["member_user_id"] = member_user_id;
  members["role"] = std::move(role);
  std::string body = sorted_body(members);
  co_return co_await cloud_post_json(app, s, "/shares/set-role", std::move(body));
}

asio::awaitable<std::expected<bool, std::string>> revoke_share_member_remote(App& app, CloudState& s,
                                                                             std::string share_id,
                                                                             std::int64_t member_user_id) {
  Json members = Json::object();
  members["share_id"] = std::move(share_id);
  members["member_user_id"] = member_user_id;
  std::string body = sorted_body(members);
  co_return co_await cloud_post_json(app, s, "/shares/revoke", std::move(body));
}

asio::awaitable<std::expected<std::vector<SyncProfileInfo>, std::string>> fetch_sync_profiles(App& app, CloudState& s) {
  CloudCall call{"GET", "/sync/profiles", std::nullopt};
  auto reply = co_await signed_record<SyncProfilesResp>(app, s, std::move(call));
  if (!reply) co_return std::unexpected(reply.error());
  co_return std::move(reply->profiles);
}

}  // namespace tessaline::cloud
