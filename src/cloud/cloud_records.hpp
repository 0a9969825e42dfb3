// The records of the cloud service's wire format: request records written in their fixed key
// order and reply records read strictly (see cloud_record_rules.hpp). Plain values, so the reading
// rules and the fuzz target can include them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_writers.hpp"

namespace tessaline::cloud {

// The body of a failure reply of the cloud service.
struct ApiError {
  std::optional<std::string> error;
  std::optional<std::string> message;
};

// The acknowledgement of several signed-in endpoints; an absent `ok` counts as false.
struct OkResp {
  bool ok = false;
};

struct SignupResponse {
  std::string status;
  std::optional<std::string> message;
};

struct AuthTokenResponse {
  std::string token;
  std::string email;
};

struct VerifyResponse {
  std::string claim_token;
  std::string email;
};

// One record of a profile as it travels to and from the service.
struct SyncRecord {
  std::string uuid;
  std::string entity_type;
  std::string updated_at;
  bool deleted = false;
  std::optional<std::string> blob;  // left out of the JSON form when absent
};

struct SyncExchangeResp {
  std::vector<SyncRecord> records;
};

struct SyncDeleteResp {
  std::int64_t deleted = 0;
};

struct MyKeys {
  bool exists = false;
  std::optional<std::string> public_key;
  std::optional<std::string> wrapped_privkey;
  std::optional<std::string> enc_salt;
};

struct PublishKeyResp {
  bool created = false;
  bool rotated = false;
};

struct PubkeyInfo {
  std::int64_t user_id = 0;
  std::string email;
  std::string public_key;
};

struct ShareInfo {
  std::string share_id;
  std::string name;
  std::string role;
  std::string status;
  std::string owner_email;
};

struct SharesListResp {
  std::vector<ShareInfo> shares;
};

struct MemberInfo {
  std::int64_t user_id = 0;
  std::string email;
  std::string role;
  std::string status;
};

struct MembersResp {
  std::vector<MemberInfo> members;
};

struct DekResp {
  std::string role;
  std::string status;
  std::string sealed_dek;
};

struct AcceptResp {
  std::string role;
  std::string sealed_dek;
};

struct InviteResp {
  std::int64_t member_user_id = 0;
};

struct SyncProfileInfo {
  std::string profile;
  std::string name;
  std::int64_t records = 0;
  std::int64_t live_records = 0;
  std::string last_updated;
};

struct SyncProfilesResp {
  std::vector<SyncProfileInfo> profiles;
};

// One release of the program's public release feed.
struct GhRelease {
  std::string tag_name;
  std::string html_url;
  bool draft = false;
  bool prerelease = false;
};

// The account status answered to the page: signed in exactly while a session token is held.
struct CloudStatus {
  bool signed_in = false;
  std::optional<std::string> email;
};

void write_record(std::string& out, const SyncRecord& r);
void write_record(std::string& out, const ShareInfo& r);
void write_record(std::string& out, const MemberInfo& r);
void write_record(std::string& out, const SyncProfileInfo& r);
void write_record(std::string& out, const SignupResponse& r);
void write_record(std::string& out, const VerifyResponse& r);
void write_record(std::string& out, const CloudStatus& r);

}  // namespace tessaline::cloud
