#include "mirror/mirror_records.hpp"

#include <limits>

namespace tessaline::mirror {

std::uint64_t saturating_total_bytes(const std::vector<MirrorPlanEntry>& entries) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const auto& e : entries) total = e.size > kMax - total ? kMax : total + e.size;
  return total;
}

void write_record(std::string& out, const MirrorPlanEntry& r) {
  JsonObjectWriter(out).str("path", r.path).uint("size", r.size).str("action", r.action).end();
}

void write_record(std::string& out, const DryRunPlan& r) {
  JsonObjectWriter(out).nested("entries", record_list_of(r.entries)).uint("total_bytes", r.total_bytes).end();
}

void write_record(std::string& out, const MirrorInfo& r) {
  JsonObjectWriter(out)
      .str("id", r.id)
      .str("session_id", r.session_id)
      .str("local", r.local)
      .str("remote", r.remote)
      .str("state", r.state)
      .uint("queue_depth", r.queue_depth)
      .uint("uploaded", r.uploaded)
      .uint("downloaded", r.downloaded)
      .uint("deleted", r.deleted)
      .uint("scanned", r.scanned)
      .uint("transfer_total", r.transfer_total)
      .uint("transfer_done", r.transfer_done)
      .wide("last_event_ms", r.last_event_ms)
      .opt_str("error", r.error)
      .end();
}

void write_record(std::string& out, const MirrorLogEntry& r) {
  JsonObjectWriter(out)
      .str("mirror_id", r.mirror_id)
      .wide("ts_ms", r.ts_ms)
      .str("level", r.level)
      .str("event", r.event)
      .opt_str("path", r.path)
      .opt_str("message", r.message)
      .end();
}

}  // namespace tessaline::mirror
