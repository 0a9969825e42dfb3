// The mirror's command answers (see lib/response_encoders.hpp).
#pragma once

#include <vector>

#include "lib/response_encoders.hpp"
#include "mirror/mirror_records.hpp"

namespace tessaline::mirror {

CommandResult serialize_dry_run_plan(DryRunPlan r);
CommandResult encode_mirror_list_response(std::vector<MirrorInfo> r);

}  // namespace tessaline::mirror
