#include "cloud/cloud_record_readers.hpp"

#include "cloud/cloud_record_rules.hpp"
#include "lib/record_readers.hpp"

namespace tessaline::cloud {

Result<ApiError> read_json(const Json& v, std::type_identity<ApiError>) { return record_from_value<ApiError>(v); }

Result<ApiError> parse_api_error(std::string_view text) { return record_from_text<ApiError>(text); }

template <class T>
Result<T> parse_reply(std::string_view text) {
  return record_from_text<T>(text);
}

template Result<OkResp> parse_reply<OkResp>(std::string_view);
template Result<SignupResponse> parse_reply<SignupResponse>(std::string_view);
template Result<AuthTokenResponse> parse_reply<AuthTokenResponse>(std::string_view);
template Result<VerifyResponse> parse_reply<VerifyResponse>(std::string_view);
template Result<SyncExchangeResp> parse_reply<SyncExchangeResp>(std::string_view);
template Result<SyncDeleteResp> parse_reply<SyncDeleteResp>(std::string_view);
template Result<MyKeys> parse_reply<MyKeys>(std::string_view);
template Result<PublishKeyResp> parse_reply<PublishKeyResp>(std::string_view);
template Result<PubkeyInfo> parse_reply<PubkeyInfo>(std::string_view);
template Result<SharesListResp> parse_reply<SharesListResp>(std::string_view);
template Result<MembersResp> parse_reply<MembersResp>(std::string_view);
template Result<DekResp> parse_reply<DekResp>(std::string_view);
template Result<AcceptResp> parse_reply<AcceptResp>(std::string_view);
template Result<InviteResp> parse_reply<InviteResp>(std::string_view);
template Result<SyncProfilesResp> parse_reply<SyncProfilesResp>(std::string_view);

Result<std::vector<GhRelease>> parse_gh_releases(std::string_view body) {
  return record_list_from_text<GhRelease>(body);
}

}  // namespace tessaline::cloud
