/*
 * Instantiates the record-reading templates for tunnel specs and quick logins, so callers need
 * only the header and not the field rules. Values already parsed enter through read_json, command
 * arguments through Args, and stored text through the list reader.
 */
#include "ssh_manager/ssh_record_readers.hpp"

#include "lib/record_readers.hpp"
#include "ssh_manager/ssh_record_rules.hpp"

namespace tessaline::ssh {

// The unnamed type_identity parameter only selects the overload, since C++ cannot overload on the
// return type alone.
Result<TunnelSpec> read_json(const Json& v, std::type_identity<TunnelSpec>) { return record_from_value<TunnelSpec>(v); }
Result<QuickAuth> read_json(const Json& v, std::type_identity<QuickAuth>) { return record_from_value<QuickAuth>(v); }
Result<std::vector<TunnelSpec>> read_json(const Json& v, std::type_identity<std::vector<TunnelSpec>>) {
  return record_list_from_value<TunnelSpec>(v);
}

Result<TunnelSpec> parse_tunnel_spec_arg(const Args& args, std::string_view key) { return args.get<TunnelSpec>(key); }
Result<QuickAuth> parse_quick_auth_arg(const Args& args, std::string_view key) { return args.get<QuickAuth>(key); }
Result<std::optional<QuickAuth>> parse_optional_quick_auth_arg(const Args& args, std::string_view key) {
  return args.get_opt<QuickAuth>(key);
}

Result<std::vector<TunnelSpec>> parse_tunnel_specs(std::string_view text) {
  return record_list_from_text<TunnelSpec>(text);
}

}  // namespace tessaline::ssh
