// Reading the page's command envelope {"cmd": NAME, "args": VALUE}, apart from the answer side so
// that it builds without std::expected (the fuzz target compiles it with clang's library).
#pragma once

#include <string>
#include <string_view>

#include "lib/json_types.hpp"

namespace tessaline::platform {

struct IpcMessage {
  std::string command;
  Json args;
};

// The envelope itself is one level; the arguments may nest as deep as any JSON text we read.
inline constexpr std::size_t kIpcEnvelopeDepth = 1;

// Fills `message`, or sets `error` to the answer's text and returns false. A text nested deeper
// than the arguments may be is refused before it is parsed, so no recursive walk over the value
// (copy, comparison, writing) ever sees more levels than the cap.
bool read_ipc_envelope(std::string_view text, IpcMessage& message, std::string& error);

}  // namespace tessaline::platform
