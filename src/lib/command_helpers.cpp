#include "lib/command_helpers.hpp"

#include <charconv>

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

std::vector<std::string_view> collect_path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > i) out.push_back(path.substr(i, slash - i));
    i = slash + 1;
  }
  return out;
}

namespace {

std::uint64_t version_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || p != piece.data() + piece.size()) return 0;
  return v;
}

}  // namespace

std::vector<std::uint64_t> parse_version_parts(std::string_view version) {
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = version.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(version_piece(version.substr(start)));
      return out;
    }
    out.push_back(version_piece(version.substr(start, dot - start)));
    start = dot + 1;
  }
}

std::vector<std::string> upsert_set_clause(const std::vector<std::string>& columns, std::string_view table,
                                           bool keep_local_position) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (const auto& column : columns) {
    if (column == "uuid") continue;
    if (column == "position" && keep_local_position) {
      out.push_back("position=" + std::string(table) + ".position");
    } else {
      out.push_back(column + "=excluded." + column);
    }
  }
  return out;
}

}  // namespace tessaline
