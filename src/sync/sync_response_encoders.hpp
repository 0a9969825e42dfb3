// The command answers of sync and sharing (see lib/response_encoders.hpp).
#pragma once

#include <vector>

#include "lib/response_encoders.hpp"
#include "sync/sync_records.hpp"

namespace tessaline::sync {

CommandResult serialize_sync_result(SyncResult r);
CommandResult serialize_share_id_result(ShareIdResult r);
CommandResult serialize_role_result(RoleResult r);
CommandResult serialize_email_result(EmailResult r);
CommandResult serialize_identity_status(IdentityStatus r);
CommandResult serialize_sync_stats(SyncStats r);
CommandResult serialize_share_status(ShareStatus r);

CommandResult encode_member_list_response(std::vector<MemberEntry> r);
CommandResult encode_share_list_response(std::vector<ShareInfo> r);

}  // namespace tessaline::sync
