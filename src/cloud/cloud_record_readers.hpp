// Reading a cloud failure body, parsed or as received text: the whole record or one failure text;
// failures of the text reader carry their position.
#pragma once

#include <string_view>

#include "cloud/cloud_records.hpp"
#include "lib/json_value.hpp"

namespace tessaline::cloud {

// A parsed value, for Args::get<T>() and read_as<T>().
Result<ApiError> read_json(const Json& v, std::type_identity<ApiError>);

// Received text: exactly one JSON value, whitespace around it allowed.
Result<ApiError> parse_api_error(std::string_view text);

}  // namespace tessaline::cloud
