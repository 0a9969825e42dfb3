// Small operations that command bodies in several subsystems share: typed list arguments, the
// keyboard-interactive prompt list for the page, remote path segments, version parts, the SET
// list of the sync merge's upsert and two fixed failure values. None of them keeps state.
//
// The snapshots of managed maps are in lib/map_snapshots.hpp and the readers of fixed queries in
// lib/row_readers.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/args.hpp"
#include "lib/json_value.hpp"
#include "lib/record_readers.hpp"

namespace tessaline {

// Typed list arguments. Absent and null are refused; one bad element fails the whole argument.
Result<std::vector<std::string>> parse_string_list_arg(const Args& args, std::string_view key);
Result<std::vector<Json>> parse_json_list_arg(const Args& args, std::string_view key);
// Integers 0-255, one byte each.
Result<std::vector<std::uint8_t>> parse_byte_list_arg(const Args& args, std::string_view key);
// Integers that fit a signed 32-bit integer.
Result<std::vector<std::int32_t>> parse_id_list_arg(const Args& args, std::string_view key);
// parse_custom_metrics_arg and parse_monitor_settings_arg live with the record readers.

// One JSON object per prompt, in the server's order: {"echo": bool, "prompt": text}. `Prompts` is
// any range of elements with a `prompt` text and an `echo` flag (the SSH layer's prompt type).
template <class Prompts>
Json kbi_prompts_to_json(const Prompts& prompts) {
  Json list = Json::array();
  for (const auto& p : prompts) {
    // A plain object keeps its members sorted, which puts "echo" before "prompt".
    list.push_back(Json{{"prompt", std::string(p.prompt)}, {"echo", static_cast<bool>(p.echo)}});
  }
  return list;
}

// The non-empty pieces between "/" characters, in order; the views point into `path`.
std::vector<std::string_view> collect_path_segments(std::string_view path);

// "1.10.3" -> {1, 10, 3}. A piece that is not an optional "+" followed by decimal digits fitting
// 64 bits counts as 0; the result always has at least one element.
std::vector<std::uint64_t> parse_version_parts(std::string_view version);

// The assignments of "ON CONFLICT(uuid) DO UPDATE SET ...", in column order, "uuid" left out.
// With `keep_local_position` an existing row keeps its own position.
std::vector<std::string> upsert_set_clause(const std::vector<std::string>& columns, std::string_view table,
                                           bool keep_local_position);

inline constexpr std::string_view kDbNotOpen = "[STATE] DB_NOT_OPEN";

inline std::unexpected<std::string> db_not_open_error() { return std::unexpected(std::string(kDbNotOpen)); }
inline std::unexpected<std::string> make_share_error(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace tessaline
