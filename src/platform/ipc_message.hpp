// The page's command message and its answer, shared by every transport (the window's script
// message handler and the test bridge's POST endpoint), so both read and answer alike:
//   in:  {"cmd": NAME, "args": VALUE}   ("args" may be left out: an empty object)
//   out: {"ok": RESULT} or {"err": TEXT}
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lib/dispatch.hpp"
#include "lib/json_types.hpp"
#include "platform/ipc_envelope.hpp"

namespace tessaline::platform {

// The error is the answer envelope's text for a message that is not of the form above.
std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text);

// The answer envelope for a command's result. A body is wrapped in its own buffer, which holds the
// envelope without growing when its writer left room for it (kAnswerEnvelopeRoom).
std::string ipc_answer(CommandResult result);

}  // namespace tessaline::platform
