/*
 * Reads the page's command text in stages, each ending the call at its first failure: a depth
 * check on the raw text, a parse that reports bad JSON without throwing, then a check of the
 * envelope's shape.
 */
#include "platform/ipc_envelope.hpp"

#include "lib/json_depth.hpp"

namespace tessaline::platform {

namespace {

constexpr const char* kMalformedMessage = "IPC message must be {\"cmd\": NAME, \"args\": {...}}";

}  // namespace

bool read_ipc_envelope(std::string_view text, IpcMessage& message, std::string& error) {
  error = json_text_depth_error(text, kMaxJsonDepth + kIpcEnvelopeDepth);
  if (!error.empty()) return false;
  auto parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    error = kMalformedMessage;
    return false;
  }
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) {
    error = kMalformedMessage;
    return false;
  }
  message.command = cmd->get<std::string>();
  // Moved out, never copied: the parsed envelope is dropped right after.
  auto args = parsed.find("args");
  // A missing "args" becomes an empty object, but an explicit null or array is passed on
  // unchanged.
  message.args = args != parsed.end() ? std::move(*args) : Json::object();
  return true;
}

}  // namespace tessaline::platform
