#include "about/about_response_encoders.hpp"

namespace tessaline::about {

CommandResult serialize_update_check_result(UpdateCheckResult r) { return encode_record(r); }

}  // namespace tessaline::about
