#include "ssh_manager/session_log.hpp"

#include <cstdio>

#include "lib/json_value.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

namespace {

void write_console_line(const std::string& line) {
  // One fwrite per line: stdio locks the stream for the call, so concurrent lines never mix.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void emit_session_event(App& app, std::string_view session_id, std::string_view msg, std::string_view type) {
  Json payload = Json::object();
  payload["msg"] = std::string(msg);
  payload["type"] = std::string(type);
  // A failed emission is dropped; the attempt goes on.
  app.emit_json_noexcept(format_text("session-log-{}", session_id), payload);
}

void emit_session_log(App& app, std::string_view session_id, std::string_view msg, std::string_view type) {
  write_console_line(format_text("[LOG-{}] {}\n", session_id, msg));
  emit_session_event(app, session_id, msg, type);
}

void emit_jump_log(App& app, std::string_view session_id, std::string_view msg, std::string_view type) {
  write_console_line(format_text("[LOG-{}] [jump] {}\n", session_id, msg));
  emit_session_event(app, session_id, msg, type);
}

}  // namespace tessaline::ssh
