// Command answers: each result is written once, as JSON text, into a fresh buffer, and that text
// is the answer's body, which the dispatcher passes on without encoding it again. Writing into
// memory does not fail for these values; the error side exists for the responder's contract.
#pragma once

#include <string>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/result_records.hpp"

namespace tessaline {

// Room reserved up front for every answer body.
inline constexpr std::size_t kAnswerBufferReserve = 128;

CommandResult serialize_sync_result(SyncResult r);
CommandResult serialize_share_id_result(ShareIdResult r);
CommandResult serialize_role_result(RoleResult r);
CommandResult serialize_email_result(EmailResult r);
CommandResult serialize_identity_status(IdentityStatus r);
CommandResult serialize_dir_listing(DirListing r);
CommandResult serialize_sync_stats(SyncStats r);
CommandResult serialize_probe_result(ProbeResult r);
CommandResult serialize_share_status(ShareStatus r);
CommandResult serialize_command_result(RemoteCommandResult r);
CommandResult serialize_update_check_result(UpdateCheckResult r);
CommandResult serialize_dry_run_plan(DryRunPlan r);
CommandResult serialize_docker_data_result(DockerDataResult r);
CommandResult serialize_docker_output_result(DockerOutputResult r);

CommandResult encode_monitor_settings_response(MonitorSettings r);
CommandResult encode_monitor_list_response(std::vector<MonitorNode> r);
CommandResult encode_ssh_hosts_response(std::vector<SshConfigHost> r);
CommandResult encode_local_listing_response(std::vector<LocalFileEntry> r);
CommandResult encode_quick_dirs_response(std::vector<QuickDir> r);
CommandResult encode_string_list_response(std::vector<std::string> r);
CommandResult encode_member_list_response(std::vector<MemberInfo> r);
CommandResult encode_sync_profiles_response(std::vector<SyncProfileInfo> r);
CommandResult encode_share_list_response(std::vector<ShareInfo> r);
CommandResult encode_mirror_list_response(std::vector<MirrorInfo> r);
CommandResult encode_tunnel_list_response(std::vector<TunnelInfo> r);
// Generic row objects: their members are held sorted, so keys go out in ascending byte order.
CommandResult encode_json_list_response(std::vector<Json> r);

}  // namespace tessaline
