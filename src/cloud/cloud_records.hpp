// The body of a failure reply of the cloud service. A plain value, so the reading rules and the
// fuzz target can include it.
#pragma once

#include <optional>
#include <string>

namespace tessaline::cloud {

struct ApiError {
  std::optional<std::string> error;
  std::optional<std::string> message;
};

}  // namespace tessaline::cloud
