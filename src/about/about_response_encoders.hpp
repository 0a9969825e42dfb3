// The update check's command answer (see lib/response_encoders.hpp).
#pragma once

#include "about/about_records.hpp"
#include "lib/response_encoders.hpp"

namespace tessaline::about {

CommandResult serialize_update_check_result(UpdateCheckResult r);

}  // namespace tessaline::about
