/*
 * Binds Args::get to one element type per function, so absent, mistyped or raw byte arguments fail
 * with the usual "invalid args" texts. Elements are checked by read_as, which get() calls.
 */
#include "lib/command_helpers.hpp"

namespace tessaline {

Result<std::vector<std::string>> parse_string_list_arg(const Args& args, std::string_view key) {
  return args.get<std::vector<std::string>>(key);
}

Result<std::vector<Json>> parse_json_list_arg(const Args& args, std::string_view key) {
  return args.get<std::vector<Json>>(key);
}

Result<std::vector<std::uint8_t>> parse_byte_list_arg(const Args& args, std::string_view key) {
  return args.get<std::vector<std::uint8_t>>(key);
}

Result<std::vector<std::int32_t>> parse_id_list_arg(const Args& args, std::string_view key) {
  return args.get<std::vector<std::int32_t>>(key);
}

}  // namespace tessaline
