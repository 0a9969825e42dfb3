#include "lib/record_readers.hpp"

namespace tessaline {

Result<std::vector<std::string>> parse_string_list(std::string_view text) {
  return read_whole_text<std::vector<std::string>>(text,
                                                   [](JsonTextReader& r, auto& out) { return read_typed(r, out); });
}

Result<std::vector<Json>> parse_json_array(std::string_view text) {
  return read_whole_text<std::vector<Json>>(text, [](JsonTextReader& r, auto& out) { return read_value_list(r, out); });
}

Result<Json> parse_json_text(std::string_view text) {
  return read_whole_text<Json>(text, [](JsonTextReader& r, Json& out) { return r.read_value(out); });
}

}  // namespace tessaline
