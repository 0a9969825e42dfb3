// Typed list arguments that command bodies in several subsystems share. None of them keeps state.
//
// The snapshots of managed maps are in lib/map_snapshots.hpp and the column and row steps of
// fixed queries in lib/row_readers.hpp; each subsystem's own helpers live in its folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/args.hpp"
#include "lib/json_value.hpp"

namespace tessaline {

// Typed list arguments. Absent and null are refused; one bad element fails the whole argument.
Result<std::vector<std::string>> parse_string_list_arg(const Args& args, std::string_view key);
Result<std::vector<Json>> parse_json_list_arg(const Args& args, std::string_view key);
// Integers 0-255, one byte each.
Result<std::vector<std::uint8_t>> parse_byte_list_arg(const Args& args, std::string_view key);
// Integers that fit a signed 32-bit integer.
Result<std::vector<std::int32_t>> parse_id_list_arg(const Args& args, std::string_view key);

}  // namespace tessaline
