#include "cloud/cloud_records.hpp"

namespace tessaline::cloud {

void write_record(std::string& out, const SyncRecord& r) {
  JsonObjectWriter w(out);
  w.str("uuid", r.uuid).str("entity_type", r.entity_type).str("updated_at", r.updated_at).boolean("deleted", r.deleted);
  if (r.blob) w.str("blob", *r.blob);
  w.end();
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

void write_record(std::string& out, const SignupResponse& r) {
  JsonObjectWriter(out).str("status", r.status).opt_str("message", r.message).end();
}

void write_record(std::string& out, const VerifyResponse& r) {
  JsonObjectWriter(out).str("claim_token", r.claim_token).str("email", r.email).end();
}

void write_record(std::string& out, const CloudStatus& r) {
  JsonObjectWriter(out).boolean("signed_in", r.signed_in).opt_str("email", r.email).end();
}

}  // namespace tessaline::cloud
