// The records of sync and sharing that travel as JSON: to the cloud service (a synced record) and
// to the page (statistics, round results, identity, shares and their members). Every key is
// written in its fixed order, an absent value as null. The records that also travel to the cloud
// service are the cloud client's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_records.hpp"
#include "lib/record_writers.hpp"

namespace tessaline::sync {

using cloud::SyncRecord;

struct RecentEdit {
  std::string name;
  std::string edited_by;
  std::string updated_at;
};

// The interface shows at most this many names of differing servers.
inline constexpr std::size_t kMaxOutOfSyncNodes = 20;

struct SyncDiff {
  std::uint64_t in_sync = 0;
  std::uint64_t needs_push = 0;
  std::uint64_t needs_pull = 0;
  std::vector<std::string> out_of_sync_nodes;
};

struct SyncStats {
  std::uint64_t total_records = 0;
  std::uint64_t vault_bytes = 0;
  std::vector<RecentEdit> recent_edits;
  std::optional<SyncDiff> diff;
};

struct SyncResult {
  std::uint64_t pushed = 0;
  std::uint64_t pulled = 0;
};

struct ShareIdResult {
  std::string share_id;
};
struct RoleResult {
  std::string role;
  // The share owner's address and the fingerprint of the sharing key the service gave for it.
  std::optional<std::string> owner_email;
  std::optional<std::string> fingerprint;
};
struct EmailResult {
  std::string email;
  std::string fingerprint;  // of the key the grant was sealed to
};
// One member of a share, with the fingerprint of the key this machine uses for the address, if any.
struct MemberEntry {
  cloud::MemberInfo member;
  std::optional<std::string> fingerprint;
};

struct IdentityStatus {
  bool exists_on_server = false;
  bool unlocked = false;
  std::optional<std::string> public_key;
};

struct ShareStatus {
  std::optional<std::string> profile;
  std::optional<std::string> share_id;
  std::optional<std::string> role;
  bool identity_unlocked = false;
  bool signed_in = false;
  std::optional<std::string> email;
};

using cloud::ShareInfo;

using cloud::MemberInfo;

using cloud::SyncProfileInfo;

void write_record(std::string& out, const RecentEdit& r);
void write_record(std::string& out, const SyncDiff& r);
void write_record(std::string& out, const SyncStats& r);
void write_record(std::string& out, const SyncResult& r);
void write_record(std::string& out, const ShareIdResult& r);
void write_record(std::string& out, const RoleResult& r);
void write_record(std::string& out, const EmailResult& r);
void write_record(std::string& out, const MemberEntry& r);
void write_record(std::string& out, const IdentityStatus& r);
void write_record(std::string& out, const ShareStatus& r);

}  // namespace tessaline::sync
