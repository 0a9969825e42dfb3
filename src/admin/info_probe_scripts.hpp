// The sections of the system information probe: each one a fixed shell script with its own time
// limit on reading the output.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tessaline::admin {

struct InfoSection {
  std::string_view name;
  std::string_view script;  // sent as written, line feeds included
  std::chrono::seconds timeout;
};

// Exact, case-sensitive match on the six section names.
std::optional<InfoSection> find_info_section(std::string_view name);

}  // namespace tessaline::admin
