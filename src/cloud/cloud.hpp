// The cloud account's client: one HTTP client, the signed-in session and its token file, the
// request path every cloud call takes, the typed calls of the service's endpoints and the account
// commands.
//
// Lock rule: the session lock is held only while fields are copied or replaced, never across a
// request or a file operation. Storing a session writes the token file first and changes memory
// only once the file is written; ending one deletes the file first and then clears memory.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_records.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/secret.hpp"
#include "lib/version.hpp"
#include "platform/http_client.hpp"

namespace tessaline::cloud {

inline constexpr const char* kUserAgent = "tessaline-app/" TESSALINE_VERSION;
inline constexpr const char* kTokenFileName = "cloud_token.json";
inline constexpr const char* kSessionExpired =
    "[CLOUD] SESSION_EXPIRED: your cloud session ended \xE2\x80\x94 please sign in again";
inline constexpr const char* kNotSignedIn = "[CLOUD] NOT_SIGNED_IN";

inline constexpr std::size_t kIdentityLen = 64;
using SharingIdentity = SecretArray<kIdentityLen>;

struct CloudTimeouts {
  std::chrono::milliseconds total{60'000};
  std::chrono::milliseconds connect{10'000};
};

struct CloudSession {
  std::optional<std::string> token;
  std::optional<std::string> email;
  std::optional<SharingIdentity> identity;  // unlocked in this run only; never written to disk
};

struct CloudState {
  static constexpr const char* kStateName = "tessaline_lib::cloud::CloudState";
  CloudState(asio::any_io_executor ex, std::string base, std::shared_ptr<platform::HttpClient> http,
             CloudSession initial = {})
      : client(std::move(http)), base_url(std::move(base)), session(ex, std::move(initial)) {}
  std::shared_ptr<platform::HttpClient> client;
  std::string user_agent = kUserAgent;  // what the client sends on every request
  std::string base_url;                 // an origin without a trailing slash; paths are appended as they are
  AsyncLocked<CloudSession> session;
};

// The one client of all cloud requests, for the endpoints' base address and certificate authority.
std::expected<std::shared_ptr<platform::HttpClient>, std::string> make_cloud_client(const Endpoints& endpoints,
                                                                                    CloudTimeouts timeouts = {});

// Builds the cloud client state and loads the token file (called once by the setup step). A
// client that cannot be built ends start-up.
std::shared_ptr<CloudState> build_cloud_state(App& app);

// ---- session and token file -------------------------------------------------------------

struct StoredToken {
  std::string token;
  std::string email;
};

std::filesystem::path token_file_path(App& app);
// The stored session, or none when the file is missing, malformed or its token does not open.
std::optional<StoredToken> load_cloud_token(App& app);
std::expected<void, std::string> save_cloud_token(App& app, const StoredToken& stored);
void clear_cloud_token(App& app);

asio::awaitable<std::expected<void, std::string>> store_cloud_session(CloudState& s, App& app, std::string token,
                                                                      std::string email);
asio::awaitable<void> clear_cloud_session(CloudState& s, App& app);
asio::awaitable<std::optional<std::string>> get_cloud_token(CloudState& s);
asio::awaitable<CloudStatus> get_cloud_status(CloudState& s);
asio::awaitable<void> set_unlocked_identity(CloudState& s, const SharingIdentity& identity);
asio::awaitable<std::optional<SharingIdentity>> get_unlocked_identity(CloudState& s);

// ---- request path --------------------------------------------------------------------------

asio::awaitable<std::expected<std::string, std::string>> require_cloud_token(CloudState& s);
// Passes every status but 401; a 401 ends the session (file first, then memory).
asio::awaitable<std::expected<void, std::string>> check_session_expired(App& app, CloudState& s, int status);
// The error text of a reply whose status is not a success.
std::string cloud_http_error(int status, const platform::HttpResponse& reply);
// A signed-in POST whose reply is an acknowledgement; yields its `ok` as received.
asio::awaitable<std::expected<bool, std::string>> cloud_post_json(App& app, CloudState& s, std::string path,
                                                                  std::string body);

// ---- sync exchange ----------------------------------------------------------------------------

asio::awaitable<std::expected<std::vector<SyncRecord>, std::string>> exchange_sync_records(
    App& app, CloudState& s, std::string profile, std::string since, const std::vector<SyncRecord>& records,
    std::optional<std::string> name);
asio::awaitable<std::expected<std::vector<SyncRecord>, std::string>> exchange_share_records(
    App& app, CloudState& s, std::string share_id, std::string since, const std::vector<SyncRecord>& records);
asio::awaitable<std::expected<std::int64_t, std::string>> delete_cloud_copy(App& app, CloudState& s,
                                                                            std::string profile);

// ---- identity keys -----------------------------------------------------------------------------

asio::awaitable<std::expected<MyKeys, std::string>> fetch_my_keys(App& app, CloudState& s);
asio::awaitable<std::expected<PublishKeyResp, std::string>> publish_identity_keys(App& app, CloudState& s,
                                                                                  std::string public_key,
                                                                                  std::string wrapped_privkey,
                                                                                  std::string enc_salt);
// None when the service knows no sharing identity for the address (404).
asio::awaitable<std::expected<std::optional<PubkeyInfo>, std::string>> lookup_public_key(App& app, CloudState& s,
                                                                                         std::string email);

// ---- shares -------------------------------------------------------------------------------------

// The `ok` flag as received. A caller that records the share locally must first see `ok` true:
// the service may answer 2xx without having made it (share_created_or_error).
asio::awaitable<std::expected<bool, std::string>> create_share_remote(App& app, CloudState& s, std::string share_id,
                                                                      std::string name, std::string sealed_dek);
// "[SHARE] NOT_CREATED: …" when the service answered that it did not make the share.
std::expected<void, std::string> share_created_or_error(bool ok);
asio::awaitable<std::expected<std::int64_t, std::string>> invite_share_member(App& app, CloudState& s,
                                                                              std::string share_id, std::string email,
                                                                              std::string role, std::string sealed_dek);
asio::awaitable<std::expected<std::vector<MemberInfo>, std::string>> fetch_share_members(App& app, CloudState& s,
                                                                                         std::string share_id);
asio::awaitable<std::expected<DekResp, std::string>> fetch_share_dek(App& app, CloudState& s, std::string share_id);
asio::awaitable<std::expected<bool, std::string>> leave_share(App& app, CloudState& s, std::string share_id);
asio::awaitable<std::expected<bool, std::string>> delete_share_remote(App& app, CloudState& s, std::string share_id);
// The requests the share commands send themselves.
asio::awaitable<std::expected<std::vector<ShareInfo>, std::string>> list_shares_remote(App& app, CloudState& s);
asio::awaitable<std::expected<AcceptResp, std::string>> accept_share_remote(App& app, CloudState& s,
                                                                            std::string share_id);
asio::awaitable<std::expected<bool, std::string>> set_share_role_remote(App& app, CloudState& s, std::string share_id,
                                                                        std::int64_t member_user_id, std::string role);
asio::awaitable<std::expected<bool, std::string>> revoke_share_member_remote(App& app, CloudState& s,
                                                                             std::string share_id,
                                                                             std::int64_t member_user_id);

// ---- profile list ------------------------------------------------------------------------------

asio::awaitable<std::expected<std::vector<SyncProfileInfo>, std::string>> fetch_sync_profiles(App& app, CloudState& s);

void register_commands(CommandTable& t);

}  // namespace tessaline::cloud
