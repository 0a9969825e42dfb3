#include "about/version_parts.hpp"

#include <charconv>

namespace tessaline::about {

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

}  // namespace tessaline::about
