// How a mirror's settings read from JSON (see lib/record_rules.hpp).
#pragma once

#include "lib/record_rules.hpp"
#include "mirror/mirror_records.hpp"

namespace tessaline {

template <>
struct RecordRules<mirror::MirrorSpec> {
  using S = mirror::MirrorSpec;
  static constexpr std::string_view kName = "struct MirrorSpec";
  static constexpr std::string_view kArrayName = "struct MirrorSpec with 5 elements";
  static constexpr std::array<std::string_view, 5> kFields = {"local", "remote", "soft_delete", "excludes",
                                                              "conflict_resolution"};
  static constexpr std::array<bool, 5> kRequired = {true, true, false, false, false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&S::local, &S::remote, &S::soft_delete, &S::excludes, &S::conflict_resolution};
};

}  // namespace tessaline
