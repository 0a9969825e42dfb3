// How the connection records read from JSON: names, fields in declared order and which of them are
// required (see lib/record_rules.hpp).
#pragma once

#include "lib/record_rules.hpp"
#include "ssh_manager/ssh_records.hpp"

namespace tessaline {

// kFields, kRequired and kMembers are parallel tables: "remote" stands at index 2, where kRequired
// holds false and kMembers points to TunnelSpec::remote. A new field must go into all three at the
// same position, and the array sizes and the count in kArrayName must follow.
template <>
struct RecordRules<ssh::TunnelSpec> {
  static constexpr std::string_view kName = "struct TunnelSpec";
  static constexpr std::string_view kArrayName = "struct TunnelSpec with 3 elements";
  static constexpr std::array<std::string_view, 3> kFields = {"type", "local", "remote"};
  static constexpr std::array<bool, 3> kRequired = {true, true, false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&ssh::TunnelSpec::type, &ssh::TunnelSpec::local, &ssh::TunnelSpec::remote};
};

// The same parallel layout with six fields. The first three, host, port and username, are
// required; the last three are optional here and are std::optional members in QuickAuth, so a
// missing password can be told from an empty one.
template <>
struct RecordRules<ssh::QuickAuth> {
  static constexpr std::string_view kName = "struct QuickAuth";
  static constexpr std::string_view kArrayName = "struct QuickAuth with 6 elements";
  static constexpr std::array<std::string_view, 6> kFields = {"host",     "port",        "username",
                                                              "password", "private_key", "passphrase"};
  static constexpr std::array<bool, 6> kRequired = {true, true, true, false, false, false};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&ssh::QuickAuth::host,        &ssh::QuickAuth::port,
                                       &ssh::QuickAuth::username,    &ssh::QuickAuth::password,
                                       &ssh::QuickAuth::private_key, &ssh::QuickAuth::passphrase};
};

}  // namespace tessaline
