// A session id read once: which session it belongs to and which connection of that session it
// names. The page opens a session under an id of its own choosing and may give it two companion
// connections, named by appending "::sftp" (file transfer) or "::fwd" (forwarding) to the
// session's id. The text itself stays the key of every registry map and the suffix of every event
// name, so a SessionId always gives back exactly the text it was read from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaline::ssh {

enum class SessionRole {
  primary,  // the session's own connection
  sftp,     // its file-transfer companion
  forward,  // its forwarding companion
  // Not the session's own connection, yet of no kind we know: an id with "::" in it but neither
  // ending, or a role text the page does not send. It does nothing a companion of a known kind does.
  other,
};

class SessionId {
 public:
  // Reads the role from the id's form: a "::sftp" or "::fwd" ending names that companion of the
  // text before it; any other id with "::" in it is a companion of no known kind; every other id
  // is a primary session.
  SessionId(std::string text);  // NOLINT(google-explicit-constructor): an id is its text
  SessionId(const char* text) : SessionId(std::string(text)) {}  // NOLINT(google-explicit-constructor)

  // The id exactly as the page wrote it.
  const std::string& text() const { return text_; }
  // The session it belongs to: the text before a companion ending, else the id itself.
  const std::string& base() const { return base_; }
  SessionRole role() const { return role_; }
  bool is_primary() const { return role_ == SessionRole::primary; }
  bool is(SessionRole role) const { return role_ == role; }

  // The companion of this id in `role` (sftp or forward): this id's text with that ending.
  SessionId companion(SessionRole role) const;
  // What every terminal id of this session begins with.
  std::string terminal_prefix() const { return text_ + "-term-"; }

  friend bool operator==(const SessionId& a, const SessionId& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::string base_;
  SessionRole role_ = SessionRole::primary;
};

// The role the page asks a connection to take ("sessionRole"): absent or exactly "primary" is the
// session's own connection, "sftp" and "forward" its companions, any other text a companion of no
// known kind.
SessionRole parse_session_role(const std::optional<std::string>& text);

}  // namespace tessaline::ssh
