#include "mirror/mirror_response_encoders.hpp"

namespace tessaline::mirror {

CommandResult serialize_dry_run_plan(DryRunPlan r) { return encode_record(r); }
CommandResult encode_mirror_list_response(std::vector<MirrorInfo> r) { return encode_record_list(r); }

}  // namespace tessaline::mirror
