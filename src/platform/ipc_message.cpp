#include "platform/ipc_message.hpp"

#include "lib/json_value.hpp"

namespace tessaline::platform {

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
  IpcMessage message;
  std::string error;
  if (!read_ipc_envelope(text, message, error)) return std::unexpected(std::move(error));
  return message;
}

std::string ipc_answer(const CommandResult& result) {
  if (result) return "{\"ok\":" + *result + "}";
  return "{\"err\":" + encode_json(Json(result.error())) + "}";
}

}  // namespace tessaline::platform
