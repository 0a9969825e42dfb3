// How the cloud service's reply records and the release feed read from JSON (see
// lib/record_rules.hpp): other members ignored, a listed member given twice or of the wrong type
// refused, required members as listed, the positional array form accepted too.
#pragma once

#include "cloud/cloud_records.hpp"
#include "lib/record_rules.hpp"

namespace tessaline {

template <>
struct RecordRules<cloud::ApiError> {
  static constexpr std::string_view kName = "struct ApiError";
  static constexpr std::string_view kArrayName = "struct ApiError with 2 elements";
  static constexpr std::array<std::string_view, 2> kFields = {"error", "message"};
  static constexpr std::array<bool, 2> kRequired = {false, false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::ApiError::error, &cloud::ApiError::message};
};

template <>
struct RecordRules<cloud::OkResp> {
  static constexpr std::string_view kName = "struct OkResp";
  static constexpr std::string_view kArrayName = "struct OkResp with 1 element";
  static constexpr std::array<std::string_view, 1> kFields = {"ok"};
  static constexpr std::array<bool, 1> kRequired = {false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::OkResp::ok};
};

template <>
struct RecordRules<cloud::SignupResponse> {
  static constexpr std::string_view kName = "struct SignupResponse";
  static constexpr std::string_view kArrayName = "struct SignupResponse with 2 elements";
  static constexpr std::array<std::string_view, 2> kFields = {"status", "message"};
  static constexpr std::array<bool, 2> kRequired = {true, false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::SignupResponse::status, &cloud::SignupResponse::message};
};

template <>
struct RecordRules<cloud::AuthTokenResponse> {
  static constexpr std::string_view kName = "struct AuthTokenResponse";
  static constexpr std::string_view kArrayName = "struct AuthTokenResponse with 2 elements";
  static constexpr std::array<std::string_view, 2> kFields = {"token", "email"};
  static constexpr std::array<bool, 2> kRequired = {true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::AuthTokenResponse::token, &cloud::AuthTokenResponse::email};
};

template <>
struct RecordRules<cloud::VerifyResponse> {
  static constexpr std::string_view kName = "struct VerifyResponse";
  static constexpr std::string_view kArrayName = "struct VerifyResponse with 2 elements";
  static constexpr std::array<std::string_view, 2> kFields = {"claim_token", "email"};
  static constexpr std::array<bool, 2> kRequired = {true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::VerifyResponse::claim_token, &cloud::VerifyResponse::email};
};

template <>
struct RecordRules<cloud::SyncRecord> {
  static constexpr std::string_view kName = "struct SyncRecord";
  static constexpr std::string_view kArrayName = "struct SyncRecord with 5 elements";
  static constexpr std::array<std::string_view, 5> kFields = {"uuid", "entity_type", "updated_at", "deleted", "blob"};
  static constexpr std::array<bool, 5> kRequired = {true, true, true, true, false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::SyncRecord::uuid, &cloud::SyncRecord::entity_type,
                                       &cloud::SyncRecord::updated_at, &cloud::SyncRecord::deleted,
                                       &cloud::SyncRecord::blob};
};

template <>
struct RecordRules<cloud::SyncExchangeResp> {
  static constexpr std::string_view kName = "struct SyncExchangeResp";
  static constexpr std::string_view kArrayName = "struct SyncExchangeResp with 1 element";
  static constexpr std::array<std::string_view, 1> kFields = {"records"};
  static constexpr std::array<bool, 1> kRequired = {true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::SyncExchangeResp::records};
};

template <>
struct RecordRules<cloud::SyncDeleteResp> {
  static constexpr std::string_view kName = "struct SyncDeleteResp";
  static constexpr std::string_view kArrayName = "struct SyncDeleteResp with 1 element";
  static constexpr std::array<std::string_view, 1> kFields = {"deleted"};
  static constexpr std::array<bool, 1> kRequired = {false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::SyncDeleteResp::deleted};
};

template <>
struct RecordRules<cloud::MyKeys> {
  static constexpr std::string_view kName = "struct MyKeys";
  static constexpr std::string_view kArrayName = "struct MyKeys with 4 elements";
  static constexpr std::array<std::string_view, 4> kFields = {"exists", "public_key", "wrapped_privkey", "enc_salt"};
  static constexpr std::array<bool, 4> kRequired = {true, false, false, false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::MyKeys::exists, &cloud::MyKeys::public_key,
                                       &cloud::MyKeys::wrapped_privkey, &cloud::MyKeys::enc_salt};
};

template <>
struct RecordRules<cloud::PublishKeyResp> {
  static constexpr std::string_view kName = "struct PublishKeyResp";
  static constexpr std::string_view kArrayName = "struct PublishKeyResp with 2 elements";
  static constexpr std::array<std::string_view, 2> kFields = {"created", "rotated"};
  static constexpr std::array<bool, 2> kRequired = {true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::PublishKeyResp::created, &cloud::PublishKeyResp::rotated};
};

template <>
struct RecordRules<cloud::PubkeyInfo> {
  static constexpr std::string_view kName = "struct PubkeyInfo";
  static constexpr std::string_view kArrayName = "struct PubkeyInfo with 3 elements";
  static constexpr std::array<std::string_view, 3> kFields = {"user_id", "email", "public_key"};
  static constexpr std::array<bool, 3> kRequired = {true, true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::PubkeyInfo::user_id, &cloud::PubkeyInfo::email,
                                       &cloud::PubkeyInfo::public_key};
};

template <>
struct RecordRules<cloud::ShareInfo> {
  static constexpr std::string_view kName = "struct ShareInfo";
  static constexpr std::string_view kArrayName = "struct ShareInfo with 5 elements";
  static constexpr std::array<std::string_view, 5> kFields = {"share_id", "name", "role", "status", "owner_email"};
  static constexpr std::array<bool, 5> kRequired = {true, true, true, true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::ShareInfo::share_id, &cloud::ShareInfo::name, &cloud::ShareInfo::role,
                                       &cloud::ShareInfo::status, &cloud::ShareInfo::owner_email};
};

template <>
struct RecordRules<cloud::SharesListResp> {
  static constexpr std::string_view kName = "struct SharesListResp";
  static constexpr std::string_view kArrayName = "struct SharesListResp with 1 element";
  static constexpr std::array<std::string_view, 1> kFields = {"shares"};
  static constexpr std::array<bool, 1> kRequired = {true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::SharesListResp::shares};
};

template <>
struct RecordRules<cloud::MemberInfo> {
  static constexpr std::string_view kName = "struct MemberInfo";
  static constexpr std::string_view kArrayName = "struct MemberInfo with 4 elements";
  static constexpr std::array<std::string_view, 4> kFields = {"user_id", "email", "role", "status"};
  static constexpr std::array<bool, 4> kRequired = {true, true, true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::MemberInfo::user_id, &cloud::MemberInfo::email, &cloud::MemberInfo::role,
                                       &cloud::MemberInfo::status};
};

template <>
struct RecordRules<cloud::MembersResp> {
  static constexpr std::string_view kName = "struct MembersResp";
  static constexpr std::string_view kArrayName = "struct MembersResp with 1 element";
  static constexpr std::array<std::string_view, 1> kFields = {"members"};
  static constexpr std::array<bool, 1> kRequired = {true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::MembersResp::members};
};

template <>
struct RecordRules<cloud::DekResp> {
  static constexpr std::string_view kName = "struct DekResp";
  static constexpr std::string_view kArrayName = "struct DekResp with 3 elements";
  static constexpr std::array<std::string_view, 3> kFields = {"role", "status", "sealed_dek"};
  static constexpr std::array<bool, 3> kRequired = {true, true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::DekResp::role, &cloud::DekResp::status, &cloud::DekResp::sealed_dek};
};

template <>
struct RecordRules<cloud::AcceptResp> {
  static constexpr std::string_view kName = "struct AcceptResp";
  static constexpr std::string_view kArrayName = "struct AcceptResp with 2 elements";
  static constexpr std::array<std::string_view, 2> kFields = {"role", "sealed_dek"};
  static constexpr std::array<bool, 2> kRequired = {true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::AcceptResp::role, &cloud::AcceptResp::sealed_dek};
};

template <>
struct RecordRules<cloud::InviteResp> {
  static constexpr std::string_view kName = "struct InviteResp";
  static constexpr std::string_view kArrayName = "struct InviteResp with 1 element";
  static constexpr std::array<std::string_view, 1> kFields = {"member_user_id"};
  static constexpr std::array<bool, 1> kRequired = {true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::InviteResp::member_user_id};
};

template <>
struct RecordRules<cloud::SyncProfileInfo> {
  static constexpr std::string_view kName = "struct SyncProfileInfo";
  static constexpr std::string_view kArrayName = "struct SyncProfileInfo with 5 elements";
  static constexpr std::array<std::string_view, 5> kFields = {"profile", "name", "records", "live_records",
                                                              "last_updated"};
  static constexpr std::array<bool, 5> kRequired = {true, false, true, true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::SyncProfileInfo::profile, &cloud::SyncProfileInfo::name,
                                       &cloud::SyncProfileInfo::records, &cloud::SyncProfileInfo::live_records,
                                       &cloud::SyncProfileInfo::last_updated};
};

template <>
struct RecordRules<cloud::SyncProfilesResp> {
  static constexpr std::string_view kName = "struct SyncProfilesResp";
  static constexpr std::string_view kArrayName = "struct SyncProfilesResp with 1 element";
  static constexpr std::array<std::string_view, 1> kFields = {"profiles"};
  static constexpr std::array<bool, 1> kRequired = {true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::SyncProfilesResp::profiles};
};

template <>
struct RecordRules<cloud::GhRelease> {
  static constexpr std::string_view kName = "struct GhRelease";
  static constexpr std::string_view kArrayName = "struct GhRelease with 4 elements";
  static constexpr std::array<std::string_view, 4> kFields = {"tag_name", "html_url", "draft", "prerelease"};
  static constexpr std::array<bool, 4> kRequired = {false, false, false, false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::GhRelease::tag_name, &cloud::GhRelease::html_url,
                                       &cloud::GhRelease::draft, &cloud::GhRelease::prerelease};
};

}  // namespace tessaline
