#include "lib/response_encoders.hpp"

#include "lib/record_writers.hpp"

namespace tessaline {

namespace {

template <class T>
CommandResult encode_one(const T& value) {
  std::string body;
  body.reserve(kAnswerBufferReserve);
  write_record(body, value);
  return body;
}

template <class T>
CommandResult encode_list(const std::vector<T>& list) {
  std::string body;
  body.reserve(kAnswerBufferReserve);
  write_record_list(body, list);
  return body;
}

}  // namespace

CommandResult serialize_sync_result(SyncResult r) { return encode_one(r); }
CommandResult serialize_share_id_result(ShareIdResult r) { return encode_one(r); }
CommandResult serialize_role_result(RoleResult r) { return encode_one(r); }
CommandResult serialize_email_result(EmailResult r) { return encode_one(r); }
CommandResult serialize_identity_status(IdentityStatus r) { return encode_one(r); }
CommandResult serialize_dir_listing(DirListing r) { return encode_one(r); }
CommandResult serialize_sync_stats(SyncStats r) { return encode_one(r); }
CommandResult serialize_probe_result(ProbeResult r) { return encode_one(r); }
CommandResult serialize_share_status(ShareStatus r) { return encode_one(r); }
CommandResult serialize_command_result(RemoteCommandResult r) { return encode_one(r); }
CommandResult serialize_update_check_result(UpdateCheckResult r) { return encode_one(r); }
CommandResult serialize_dry_run_plan(DryRunPlan r) { return encode_one(r); }
CommandResult serialize_docker_data_result(DockerDataResult r) { return encode_one(r); }
CommandResult serialize_docker_output_result(DockerOutputResult r) { return encode_one(r); }

CommandResult encode_monitor_settings_response(MonitorSettings r) { return encode_one(r); }
CommandResult encode_monitor_list_response(std::vector<MonitorNode> r) { return encode_list(r); }
CommandResult encode_ssh_hosts_response(std::vector<SshConfigHost> r) { return encode_list(r); }
CommandResult encode_local_listing_response(std::vector<LocalFileEntry> r) { return encode_list(r); }
CommandResult encode_quick_dirs_response(std::vector<QuickDir> r) { return encode_list(r); }
CommandResult encode_string_list_response(std::vector<std::string> r) { return encode_list(r); }
CommandResult encode_member_list_response(std::vector<MemberInfo> r) { return encode_list(r); }
CommandResult encode_sync_profiles_response(std::vector<SyncProfileInfo> r) { return encode_list(r); }
CommandResult encode_share_list_response(std::vector<ShareInfo> r) { return encode_list(r); }
CommandResult encode_mirror_list_response(std::vector<MirrorInfo> r) { return encode_list(r); }
CommandResult encode_tunnel_list_response(std::vector<TunnelInfo> r) { return encode_list(r); }

CommandResult encode_json_list_response(std::vector<Json> r) {
  std::string body;
  body.reserve(kAnswerBufferReserve);
  body += '[';
  bool first = true;
  for (const auto& row : r) {
    if (!first) body += ',';
    first = false;
    body += encode_json(row);
  }
  body += ']';
  return body;
}

}  // namespace tessaline
