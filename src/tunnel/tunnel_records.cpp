/*
 * Appends a tunnel's state or one log entry to the caller's string as a single JSON object. The
 * keys are written out by hand, so renaming a struct field leaves what the page receives
 * unchanged.
 */
#include "tunnel/tunnel_records.hpp"

namespace tessaline::tunnel {

void write_record(std::string& out, const TunnelInfo& r) {
  JsonObjectWriter(out)
      .str("id", r.id)
      .str("session_id", r.session_id)
      .str("kind", r.kind)
      .str("listen_addr", r.listen_addr)
      .str("target", r.target)
      .str("state", r.state)
      .opt_str("error", r.error)
      .uint("conns_total", r.conns_total)
      .uint("conns_active", r.conns_active)
      .uint("bytes_in", r.bytes_in)
      .uint("bytes_out", r.bytes_out)
      .end();
}

// The 128-bit time stamp needs the writer's `wide` call.
void write_record(std::string& out, const TunnelLogEntry& r) {
  JsonObjectWriter(out)
      .str("tunnel_id", r.tunnel_id)
      .wide("ts_ms", r.ts_ms)
      .str("level", r.level)
      .str("event", r.event)
      .opt_str("target", r.target)
      .opt_str("peer", r.peer)
      .opt_str("message", r.message)
      .end();
}

}  // namespace tessaline::tunnel
