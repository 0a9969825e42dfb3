#include "lib/response_encoders.hpp"

namespace tessaline {

CommandResult encode_string_list_response(std::vector<std::string> r) { return encode_record_list(r); }

CommandResult encode_json_list_response(std::vector<Json> r) {
  std::string body;
  body.reserve(kAnswerBufferReserve);
  body += '[';
  bool first = true;
  for (const auto& row : r) {
    if (!first) body += ',';
    first = false;
    body += encode_json(row);
  }
  body += ']';
  return body;
}

}  // namespace tessaline
