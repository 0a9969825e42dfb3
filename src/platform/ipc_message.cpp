#include "platform/ipc_message.hpp"

#include "lib/json_value.hpp"

namespace tessaline::platform {

namespace {

constexpr const char* kMalformedMessage = "IPC message must be {\"cmd\": NAME, \"args\": {...}}";

}  // namespace

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
  auto parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    return std::unexpected(kMalformedMessage);
  }
  IpcMessage message;
  message.command = parsed["cmd"].get<std::string>();
  message.args = parsed.contains("args") ? parsed["args"] : Json::object();
  return message;
}

std::string ipc_answer(const CommandResult& result) {
  if (result) return "{\"ok\":" + *result + "}";
  return "{\"err\":" + encode_json(Json(result.error())) + "}";
}

}  // namespace tessaline::platform
