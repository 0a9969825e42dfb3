// The records of sync and sharing that travel as JSON: to the cloud service (a synced record) and
// to the page (statistics, round results, identity, shares and their members). Every key is
// written in its fixed order, an absent value as null; only SyncRecord's blob is left out instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_writers.hpp"

namespace tessaline::sync {

struct SyncRecord {
  std::string uuid;
  std::string entity_type;
  std::string updated_at;
  bool deleted = false;
  std::optional<std::string> blob;  // left out of the JSON form when absent
};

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
};
struct EmailResult {
  std::string email;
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

struct ShareInfo {
  std::string share_id;
  std::string name;
  std::string role;
  std::string status;
  std::string owner_email;
};

struct MemberInfo {
  std::int64_t user_id = 0;
  std::string email;
  std::string role;
  std::string status;
};

struct SyncProfileInfo {
  std::string profile;
  std::string name;
  std::int64_t records = 0;
  std::int64_t live_records = 0;
  std::string last_updated;
};

void write_record(std::string& out, const SyncRecord& r);
void write_record(std::string& out, const RecentEdit& r);
void write_record(std::string& out, const SyncDiff& r);
void write_record(std::string& out, const SyncStats& r);
void write_record(std::string& out, const SyncResult& r);
void write_record(std::string& out, const ShareIdResult& r);
void write_record(std::string& out, const RoleResult& r);
void write_record(std::string& out, const EmailResult& r);
void write_record(std::string& out, const IdentityStatus& r);
void write_record(std::string& out, const ShareStatus& r);
void write_record(std::string& out, const ShareInfo& r);
void write_record(std::string& out, const MemberInfo& r);
void write_record(std::string& out, const SyncProfileInfo& r);

}  // namespace tessaline::sync
