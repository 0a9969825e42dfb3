// The session log: each line of a connection attempt goes to the page as a "session-log-" event
// and to standard output as a console line.
#pragma once

#include <string_view>

#include "lib/app.hpp"

namespace tessaline::ssh {

// "[LOG-{id}] {msg}" on standard output, then "session-log-{id}" with {"msg", "type"}.
void emit_session_log(App& app, std::string_view session_id, std::string_view msg, std::string_view type);
// The same, with "[LOG-{id}] [jump] {msg}" as the console line; the event is identical.
void emit_jump_log(App& app, std::string_view session_id, std::string_view msg, std::string_view type);
// The event alone, without a console line (the host-key check's lines).
void emit_session_event(App& app, std::string_view session_id, std::string_view msg, std::string_view type);

}  // namespace tessaline::ssh
