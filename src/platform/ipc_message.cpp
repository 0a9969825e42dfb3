/*
 * Puts the envelope reader's result into std::expected, and builds answers by joining text around
 * JSON.
 */
#include "platform/ipc_message.hpp"

#include "lib/json_value.hpp"
#include "lib/response_encoders.hpp"

namespace tessaline::platform {

namespace {

constexpr std::string_view kOkOpen = "{\"ok\":";
constexpr std::string_view kOkClose = "}";
// The wrapper adds 7 bytes: 6 before the body and 1 after.
static_assert(kOkOpen.size() + kOkClose.size() <= kAnswerEnvelopeRoom);

}  // namespace

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
  IpcMessage message;
  std::string error;
  if (!read_ipc_envelope(text, message, error)) return std::unexpected(std::move(error));
  return message;
}

std::string ipc_answer(CommandResult result) {
  if (result) {
    std::string& body = *result;
    // The body goes in as it is, so it must already be JSON text.
    body.insert(0, kOkOpen);
    body += kOkClose;
    return std::move(body);
  }
  return "{\"err\":" + encode_json(Json(result.error())) + "}";
}

}  // namespace tessaline::platform
