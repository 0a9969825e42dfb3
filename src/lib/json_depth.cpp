#include "lib/json_depth.hpp"

#include <vector>

#include "lib/json_reader.hpp"

namespace tessaline {

std::size_t json_text_depth_overflow(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped byte cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return i + 1;
        break;
      case ']':
      case '}':
        // A stray closing bracket is a syntax error the parser stops at; never go below zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return std::string_view::npos;
}

std::string json_text_depth_error(std::string_view text, std::size_t max_depth) {
  const std::size_t at = json_text_depth_overflow(text, max_depth);
  if (at == std::string_view::npos) return {};
  auto [line, column] = JsonTextReader::position_of(text, at);
  std::string error(kRecursionLimitText);
  error += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return error;
}

bool json_depth_within(const Json& v, std::size_t max_depth) {
  if (!v.is_structured()) return true;
  if (max_depth == 0) return false;
  struct Level {
    Json::const_iterator next, end;
  };
  // One entry per open level, so the walk itself never holds more than `max_depth` of them.
  std::vector<Level> open;
  open.push_back({v.cbegin(), v.cend()});
  while (!open.empty()) {
    Level& top = open.back();
    if (top.next == top.end) {
      open.pop_back();
      continue;
    }
    const Json& child = *top.next;
    ++top.next;
    if (!child.is_structured()) continue;
    if (open.size() >= max_depth) return false;
    open.push_back({child.cbegin(), child.cend()});
  }
  return true;
}

}  // namespace tessaline
