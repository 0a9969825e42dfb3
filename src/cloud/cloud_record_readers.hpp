// Reading the cloud service's reply bodies and the release feed: the whole record or one failure
// text; failures of the text reader carry their position.
#pragma once

#include <string_view>
#include <vector>

#include "cloud/cloud_records.hpp"
#include "lib/json_value.hpp"

namespace tessaline::cloud {

// A parsed value, for Args::get<T>() and read_as<T>().
Result<ApiError> read_json(const Json& v, std::type_identity<ApiError>);

// Received text: exactly one JSON value, whitespace around it allowed.
Result<ApiError> parse_api_error(std::string_view text);

// A reply body read as record T (any of cloud_records.hpp's reply records).
template <class T>
Result<T> parse_reply(std::string_view text);

// The release feed's body: a JSON array of releases, in feed order.
Result<std::vector<GhRelease>> parse_gh_releases(std::string_view body);

}  // namespace tessaline::cloud
