// Records the back end hands to the interface (command results, event payloads) and to the cloud
// service, as the subsystems that fill them hold them in memory. Their JSON forms are written by
// record_writers.hpp with a fixed key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_writer.hpp"
#include "lib/records.hpp"

namespace tessaline {

// ---- listings ------------------------------------------------------------------------

struct RemoteFileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint64_t> modified;
};

struct DirListing {
  std::string current_path;
  std::vector<RemoteFileEntry> entries;
};

struct LocalFileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
};

struct QuickDir {
  std::string label;
  std::string path;
};

struct SshConfigHost {
  std::string host_alias;
  std::string hostname;
  std::uint16_t port = 22;
  std::string user;
  std::optional<std::string> identity_file;
  std::optional<std::string> proxy_jump;
};

// ---- monitor ---------------------------------------------------------------------------

struct MonitorNode {
  std::int32_t node_id = 0;
  std::string name;
  std::string host;
  std::int32_t port = 0;
  std::vector<std::string> enabled_metrics;
  std::vector<CustomMetric> custom_metrics;
  bool paused = false;
  bool connected = false;
  std::optional<std::string> last_error;
  std::optional<std::uint64_t> last_sample_ts;
};

// ---- mirrors and tunnels ------------------------------------------------------------------

struct MirrorPlanEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string action;  // "upload-new", "upload-modified", "download-new", "download-modified"
};

struct DryRunPlan {
  std::vector<MirrorPlanEntry> entries;
  std::uint64_t total_bytes = 0;
};

// The entries' sizes added up, stopping at the largest 64-bit value instead of wrapping.
std::uint64_t saturating_total_bytes(const std::vector<MirrorPlanEntry>& entries);

struct MirrorInfo {
  std::string id;
  std::string session_id;
  std::string local;
  std::string remote;
  std::string state;
  std::uint32_t queue_depth = 0;
  std::uint32_t uploaded = 0;
  std::uint32_t downloaded = 0;
  std::uint32_t deleted = 0;
  std::uint32_t scanned = 0;
  std::uint32_t transfer_total = 0;
  std::uint32_t transfer_done = 0;
  u128 last_event_ms = 0;
  std::optional<std::string> error;
};

struct MirrorLogEntry {
  std::string mirror_id;
  u128 ts_ms = 0;
  std::string level;
  std::string event;
  std::optional<std::string> path;
  std::optional<std::string> message;
};

struct TunnelInfo {
  std::string id;
  std::string session_id;
  std::string kind;
  std::string listen_addr;
  std::string target;
  std::string state;
  std::optional<std::string> error;
  std::uint32_t conns_total = 0;
  std::uint32_t conns_active = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
};

struct TunnelLogEntry {
  std::string tunnel_id;
  u128 ts_ms = 0;
  std::string level;
  std::string event;
  std::optional<std::string> target;
  std::optional<std::string> peer;
  std::optional<std::string> message;
};

// ---- sync and sharing ------------------------------------------------------------------------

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

// ---- remote commands and the rest ------------------------------------------------------------

struct ProbeResult {
  std::string data;
  bool truncated = false;
  std::uint64_t exec_ms = 0;
};

// The outcome of one remote command. (CommandResult is taken by the dispatcher's answer type; the
// output members avoid the names of the C standard streams, which are macros.)
struct RemoteCommandResult {
  bool success = false;
  std::int32_t exit_code = 0;
  std::string stdout_text;  // written as "stdout"
  std::string stderr_text;  // written as "stderr"
  bool used_sudo = false;
};

struct UpdateCheckResult {
  std::string current;
  std::optional<std::string> latest;
  bool has_update = false;
  std::optional<std::string> release_url;
};

struct DockerDataResult {
  bool success = false;
  std::string data;
  bool used_sudo = false;
};

struct DockerOutputResult {
  bool success = false;
  std::string output;
  bool used_sudo = false;
};

}  // namespace tessaline
