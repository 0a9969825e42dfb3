#include "sync/sync_response_encoders.hpp"

namespace tessaline::sync {

CommandResult serialize_sync_result(SyncResult r) { return encode_record(r); }
CommandResult serialize_share_id_result(ShareIdResult r) { return encode_record(r); }
CommandResult serialize_role_result(RoleResult r) { return encode_record(r); }
CommandResult serialize_email_result(EmailResult r) { return encode_record(r); }
CommandResult serialize_identity_status(IdentityStatus r) { return encode_record(r); }
CommandResult serialize_sync_stats(SyncStats r) { return encode_record(r); }
CommandResult serialize_share_status(ShareStatus r) { return encode_record(r); }

CommandResult encode_member_list_response(std::vector<MemberEntry> r) { return encode_record_list(r); }
CommandResult encode_share_list_response(std::vector<ShareInfo> r) { return encode_record_list(r); }

}  // namespace tessaline::sync
