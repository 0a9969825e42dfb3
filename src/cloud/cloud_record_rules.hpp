// How a cloud failure body reads from JSON (see lib/record_rules.hpp).
#pragma once

#include "cloud/cloud_records.hpp"
#include "lib/record_rules.hpp"

namespace tessaline {

template <>
struct RecordRules<cloud::ApiError> {
  static constexpr std::string_view kName = "struct ApiError";
  // No field is required, so this name never reaches a failure text.
  static constexpr std::string_view kArrayName = "struct ApiError with 2 elements";
  static constexpr std::array<std::string_view, 2> kFields = {"error", "message"};
  static constexpr std::array<bool, 2> kRequired = {false, false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::ApiError::error, &cloud::ApiError::message};
};

}  // namespace tessaline
