#include "lib/record_writers.hpp"

#include <limits>

namespace tessaline {

namespace {

template <class T>
auto list_of(const std::vector<T>& list) {
  return [&list](std::string& out) { write_record_list(out, list); };
}

}  // namespace

std::uint64_t saturating_total_bytes(const std::vector<MirrorPlanEntry>& entries) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (const auto& e : entries) total = e.size > kMax - total ? kMax : total + e.size;
  return total;
}

void write_record(std::string& out, const std::string& s) { append_json_string(out, s); }

void write_record(std::string& out, const TunnelSpec& r) {
  JsonObjectWriter(out).str("type", r.type).str("local", r.local).str("remote", r.remote).end();
}

void write_record(std::string& out, const CustomMetric& r) {
  JsonObjectWriter(out)
      .str("id", r.id)
      .str("name", r.name)
      .str("command", r.command)
      .str("parse", r.parse)
      .opt_str("regex", r.regex)
      .str("display", r.display)
      .opt_str("unit", r.unit)
      .end();
}

void write_record(std::string& out, const MonitorSettings& r) {
  JsonObjectWriter(out)
      .uint("interval_secs", r.interval_secs)
      .uint("connect_timeout_secs", r.connect_timeout_secs)
      .uint("poll_timeout_secs", r.poll_timeout_secs)
      .uint("outage_threshold", r.outage_threshold)
      .boolean("notify_on_outage", r.notify_on_outage)
      .boolean("beep_on_outage", r.beep_on_outage)
      .uint("beep_cooldown_secs", r.beep_cooldown_secs)
      .end();
}

void write_record(std::string& out, const RemoteFileEntry& r) {
  auto opt32 = [](const std::optional<std::uint32_t>& v) -> std::optional<std::uint64_t> {
    if (v) return *v;
    return std::nullopt;
  };
  JsonObjectWriter(out)
      .str("name", r.name)
      .str("path", r.path)
      .boolean("is_dir", r.is_dir)
      .uint("size", r.size)
      .opt_uint("permissions", opt32(r.permissions))
      .opt_uint("uid", opt32(r.uid))
      .opt_uint("gid", opt32(r.gid))
      .opt_uint("modified", r.modified)
      .end();
}

void write_record(std::string& out, const DirListing& r) {
  JsonObjectWriter(out).str("current_path", r.current_path).nested("entries", list_of(r.entries)).end();
}

void write_record(std::string& out, const LocalFileEntry& r) {
  JsonObjectWriter(out)
      .str("name", r.name)
      .str("path", r.path)
      .boolean("is_dir", r.is_dir)
      .uint("size", r.size)
      .opt_uint("modified", r.modified)
      .end();
}

void write_record(std::string& out, const QuickDir& r) {
  JsonObjectWriter(out).str("label", r.label).str("path", r.path).end();
}

void write_record(std::string& out, const SshConfigHost& r) {
  JsonObjectWriter(out)
      .str("host_alias", r.host_alias)
      .str("hostname", r.hostname)
      .uint("port", r.port)
      .str("user", r.user)
      .opt_str("identity_file", r.identity_file)
      .opt_str("proxy_jump", r.proxy_jump)
      .end();
}

void write_record(std::string& out, const MonitorNode& r) {
  JsonObjectWriter(out)
      .integer("node_id", r.node_id)
      .str("name", r.name)
      .str("host", r.host)
      .integer("port", r.port)
      .nested("enabled_metrics", list_of(r.enabled_metrics))
      .nested("custom_metrics", list_of(r.custom_metrics))
      .boolean("paused", r.paused)
      .boolean("connected", r.connected)
      .opt_str("last_error", r.last_error)
      .opt_uint("last_sample_ts", r.last_sample_ts)
      .end();
}

void write_record(std::string& out, const MirrorPlanEntry& r) {
  JsonObjectWriter(out).str("path", r.path).uint("size", r.size).str("action", r.action).end();
}

void write_record(std::string& out, const DryRunPlan& r) {
  JsonObjectWriter(out).nested("entries", list_of(r.entries)).uint("total_bytes", r.total_bytes).end();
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

void write_record(std::string& out, const SyncRecord& r) {
  JsonObjectWriter w(out);
  w.str("uuid", r.uuid).str("entity_type", r.entity_type).str("updated_at", r.updated_at).boolean("deleted", r.deleted);
  if (r.blob) w.str("blob", *r.blob);
  w.end();
}

void write_record(std::string& out, const RecentEdit& r) {
  JsonObjectWriter(out).str("name", r.name).str("edited_by", r.edited_by).str("updated_at", r.updated_at).end();
}

void write_record(std::string& out, const SyncDiff& r) {
  JsonObjectWriter(out)
      .uint("in_sync", r.in_sync)
      .uint("needs_push", r.needs_push)
      .uint("needs_pull", r.needs_pull)
      .nested("out_of_sync_nodes",
              [&r](std::string& o) {
                o += '[';
                std::size_t n = std::min(r.out_of_sync_nodes.size(), kMaxOutOfSyncNodes);
                for (std::size_t i = 0; i < n; ++i) {
                  if (i > 0) o += ',';
                  append_json_string(o, r.out_of_sync_nodes[i]);
                }
                o += ']';
              })
      .end();
}

void write_record(std::string& out, const SyncStats& r) {
  JsonObjectWriter(out)
      .uint("total_records", r.total_records)
      .uint("vault_bytes", r.vault_bytes)
      .nested("recent_edits", list_of(r.recent_edits))
      .nested("diff",
              [&r](std::string& o) {
                if (r.diff) {
                  write_record(o, *r.diff);
                } else {
                  o += "null";
                }
              })
      .end();
}

void write_record(std::string& out, const SyncResult& r) {
  JsonObjectWriter(out).uint("pushed", r.pushed).uint("pulled", r.pulled).end();
}

void write_record(std::string& out, const ShareIdResult& r) { JsonObjectWriter(out).str("share_id", r.share_id).end(); }
void write_record(std::string& out, const RoleResult& r) { JsonObjectWriter(out).str("role", r.role).end(); }
void write_record(std::string& out, const EmailResult& r) { JsonObjectWriter(out).str("email", r.email).end(); }

void write_record(std::string& out, const IdentityStatus& r) {
  JsonObjectWriter(out)
      .boolean("exists_on_server", r.exists_on_server)
      .boolean("unlocked", r.unlocked)
      .opt_str("public_key", r.public_key)
      .end();
}

void write_record(std::string& out, const ShareStatus& r) {
  JsonObjectWriter(out)
      .opt_str("profile", r.profile)
      .opt_str("share_id", r.share_id)
      .opt_str("role", r.role)
      .boolean("identity_unlocked", r.identity_unlocked)
      .boolean("signed_in", r.signed_in)
      .opt_str("email", r.email)
      .end();
}

void write_record(std::string& out, const ShareInfo& r) {
  JsonObjectWriter(out)
      .str("share_id", r.share_id)
      .str("name", r.name)
      .str("role", r.role)
      .str("status", r.status)
      .str("owner_email", r.owner_email)
      .end();
}

void write_record(std::string& out, const MemberInfo& r) {
  JsonObjectWriter(out)
      .integer("user_id", r.user_id)
      .str("email", r.email)
      .str("role", r.role)
      .str("status", r.status)
      .end();
}

void write_record(std::string& out, const SyncProfileInfo& r) {
  JsonObjectWriter(out)
      .str("profile", r.profile)
      .str("name", r.name)
      .integer("records", r.records)
      .integer("live_records", r.live_records)
      .str("last_updated", r.last_updated)
      .end();
}

void write_record(std::string& out, const ProbeResult& r) {
  JsonObjectWriter(out).str("data", r.data).boolean("truncated", r.truncated).uint("exec_ms", r.exec_ms).end();
}

void write_record(std::string& out, const RemoteCommandResult& r) {
  JsonObjectWriter(out)
      .boolean("success", r.success)
      .integer("exit_code", r.exit_code)
      .str("stdout", r.stdout_text)
      .str("stderr", r.stderr_text)
      .boolean("used_sudo", r.used_sudo)
      .end();
}

void write_record(std::string& out, const UpdateCheckResult& r) {
  JsonObjectWriter(out)
      .str("current", r.current)
      .opt_str("latest", r.latest)
      .boolean("has_update", r.has_update)
      .opt_str("release_url", r.release_url)
      .end();
}

void write_record(std::string& out, const DockerDataResult& r) {
  JsonObjectWriter(out).boolean("success", r.success).str("data", r.data).boolean("used_sudo", r.used_sudo).end();
}

void write_record(std::string& out, const DockerOutputResult& r) {
  JsonObjectWriter(out).boolean("success", r.success).str("output", r.output).boolean("used_sudo", r.used_sudo).end();
}

}  // namespace tessaline
