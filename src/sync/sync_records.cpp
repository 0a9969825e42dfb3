#include "sync/sync_records.hpp"

#include <algorithm>

namespace tessaline::sync {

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
      .nested("recent_edits", record_list_of(r.recent_edits))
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
void write_record(std::string& out, const RoleResult& r) {
  JsonObjectWriter(out)
      .str("role", r.role)
      .opt_str("owner_email", r.owner_email)
      .opt_str("fingerprint", r.fingerprint)
      .end();
}
void write_record(std::string& out, const EmailResult& r) {
  JsonObjectWriter(out).str("email", r.email).str("fingerprint", r.fingerprint).end();
}
void write_record(std::string& out, const MemberEntry& r) {
  JsonObjectWriter(out)
      .integer("user_id", r.member.user_id)
      .str("email", r.member.email)
      .str("role", r.member.role)
      .str("status", r.member.status)
      .opt_str("fingerprint", r.fingerprint)
      .end();
}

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

}  // namespace tessaline::sync
