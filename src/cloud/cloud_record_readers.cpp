#include "cloud/cloud_record_readers.hpp"

#include "cloud/cloud_record_rules.hpp"
#include "lib/record_readers.hpp"

namespace tessaline::cloud {

Result<ApiError> read_json(const Json& v, std::type_identity<ApiError>) { return record_from_value<ApiError>(v); }

Result<ApiError> parse_api_error(std::string_view text) { return record_from_text<ApiError>(text); }

}  // namespace tessaline::cloud
