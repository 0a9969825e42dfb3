// The folder mirror's records that travel as JSON: the settings a mirror is started from, the plan of
// a dry run, a running mirror's counters and one line of its log. Plain values, so the reading
// rules and the fuzz target can include them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_writer.hpp"
#include "lib/record_writers.hpp"

namespace tessaline::mirror {

// A local folder and a remote folder to keep in step.
struct MirrorSpec {
  std::string local;
  std::string remote;
  bool soft_delete = true;
  std::vector<std::string> excludes;
  std::string conflict_resolution = "local";
};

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

void write_record(std::string& out, const MirrorPlanEntry& r);
void write_record(std::string& out, const DryRunPlan& r);
void write_record(std::string& out, const MirrorInfo& r);
void write_record(std::string& out, const MirrorLogEntry& r);

}  // namespace tessaline::mirror
