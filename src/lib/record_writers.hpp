// The JSON forms of the records the back end writes: compact, every key present in its fixed
// order, an absent optional value as null (only SyncRecord's blob is left out instead). Each
// writer appends to `out` in one pass.
#pragma once

#include <string>
#include <vector>

#include "lib/result_records.hpp"

namespace tessaline {

void write_record(std::string& out, const TunnelSpec& r);
void write_record(std::string& out, const CustomMetric& r);
void write_record(std::string& out, const MonitorSettings& r);
void write_record(std::string& out, const RemoteFileEntry& r);
void write_record(std::string& out, const DirListing& r);
void write_record(std::string& out, const LocalFileEntry& r);
void write_record(std::string& out, const QuickDir& r);
void write_record(std::string& out, const SshConfigHost& r);
void write_record(std::string& out, const MonitorNode& r);
void write_record(std::string& out, const MirrorPlanEntry& r);
void write_record(std::string& out, const DryRunPlan& r);
void write_record(std::string& out, const MirrorInfo& r);
void write_record(std::string& out, const MirrorLogEntry& r);
void write_record(std::string& out, const TunnelInfo& r);
void write_record(std::string& out, const TunnelLogEntry& r);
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
void write_record(std::string& out, const ProbeResult& r);
void write_record(std::string& out, const RemoteCommandResult& r);
void write_record(std::string& out, const UpdateCheckResult& r);
void write_record(std::string& out, const DockerDataResult& r);
void write_record(std::string& out, const DockerOutputResult& r);
// A plain text as a JSON string (elements of string lists).
void write_record(std::string& out, const std::string& s);

// "[", the elements separated by ",", "]".
template <class T>
void write_record_list(std::string& out, const std::vector<T>& list) {
  out += '[';
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ',';
    first = false;
    write_record(out, item);
  }
  out += ']';
}

// The record's JSON text on its own (event payloads, stored columns).
template <class T>
std::string record_json(const T& r) {
  std::string out;
  write_record(out, r);
  return out;
}

// The server monitor's writers under their own names.
inline void serialize_monitor_settings(const MonitorSettings& s, std::string& out) { write_record(out, s); }
inline void serialize_custom_metric(const CustomMetric& m, std::string& out) { write_record(out, m); }

}  // namespace tessaline
