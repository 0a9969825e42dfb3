// Readers of the connection records: from parsed command arguments (through Args::get<T> or the
// parse_*_arg functions) and from a saved server's stored forwarding table. A reader gives the
// whole record or one failure text; failures of the text reader carry their position.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "lib/args.hpp"
#include "lib/json_value.hpp"
#include "ssh_manager/ssh_records.hpp"

namespace tessaline::ssh {

// Parsed values, for Args::get<T>() and read_as<T>().
Result<TunnelSpec> read_json(const Json& v, std::type_identity<TunnelSpec>);
Result<QuickAuth> read_json(const Json& v, std::type_identity<QuickAuth>);
Result<std::vector<TunnelSpec>> read_json(const Json& v, std::type_identity<std::vector<TunnelSpec>>);

// Command arguments; failures are the full "invalid args" texts.
Result<TunnelSpec> parse_tunnel_spec_arg(const Args& args, std::string_view key = "spec");
Result<QuickAuth> parse_quick_auth_arg(const Args& args, std::string_view key = "auth");
// Absent or null is none.
Result<std::optional<QuickAuth>> parse_optional_quick_auth_arg(const Args& args, std::string_view key = "quickAuth");

// Stored text: exactly one JSON value, whitespace around it allowed.
Result<std::vector<TunnelSpec>> parse_tunnel_specs(std::string_view text);

}  // namespace tessaline::ssh
