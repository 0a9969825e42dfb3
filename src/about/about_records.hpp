// The update check's answer as it travels to the page.
#pragma once

#include <optional>
#include <string>

#include "lib/record_writers.hpp"

namespace tessaline::about {

struct UpdateCheckResult {
  std::string current;
  std::optional<std::string> latest;
  bool has_update = false;
  std::optional<std::string> release_url;
};

void write_record(std::string& out, const UpdateCheckResult& r);

}  // namespace tessaline::about
