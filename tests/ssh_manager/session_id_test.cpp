// A session id is read once into its base session and role, and always gives back its own text.
#include "ssh_manager/session_id.hpp"

#include <gtest/gtest.h>

namespace tessaline::ssh {
namespace {

// Endings are matched with case and need both colons: "session-7::SFTP" falls to the other role
// with its whole text as base, while "session-7:sftp" is a plain primary id. An id that is nothing
// but an ending, "::sftp", leaves an empty base.
TEST(SessionId, ReadsTheBaseAndTheRoleFromTheIdsForm) {
  struct Case {
    std::string text;
    std::string base;
    SessionRole role;
  };
  const Case cases[] = {
      {"session-7", "session-7", SessionRole::primary},
      {"session-quick-1700000000000", "session-quick-1700000000000", SessionRole::primary},
      {"session-7::sftp", "session-7", SessionRole::sftp},
      {"session-7::fwd", "session-7", SessionRole::forward},
      // Only the last ending counts: the companion of a companion-like id.
      {"session-7::sftp::fwd", "session-7::sftp", SessionRole::forward},
      // "::" without a known ending: not primary, and its own base.
      {"session-7::other", "session-7::other", SessionRole::other},
      {"session-7::SFTP", "session-7::SFTP", SessionRole::other},
      {"::sftp", "", SessionRole::sftp},
      {"session-7:sftp", "session-7:sftp", SessionRole::primary},
      {"", "", SessionRole::primary},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const SessionId id(c.text);
    // The text must come back unchanged even where the base is shorter, since the id is used whole
    // as a map key.
    EXPECT_EQ(id.text(), c.text);
    EXPECT_EQ(id.base(), c.base);
    EXPECT_EQ(id.role(), c.role);
    EXPECT_EQ(id.is_primary(), c.role == SessionRole::primary);
  }
}

// The forward companion ends in "::fwd", not in the role's request name "forward".
TEST(SessionId, CompanionsAndTerminalsKeepTheirWireForm) {
  const SessionId id("session-7");
  const SessionId sftp = id.companion(SessionRole::sftp);
  const SessionId fwd = id.companion(SessionRole::forward);
  EXPECT_EQ(sftp.text(), "session-7::sftp");
  EXPECT_EQ(fwd.text(), "session-7::fwd");
  EXPECT_EQ(sftp.base(), "session-7");
  EXPECT_TRUE(sftp.is(SessionRole::sftp));
  EXPECT_TRUE(fwd.is(SessionRole::forward));
  EXPECT_EQ(id.terminal_prefix(), "session-7-term-");
  // The prefix is built from the full text, not the base, so the terminals of "session-7::sftp"
  // never match the prefix "session-7-term-" of their primary.
  EXPECT_EQ(sftp.terminal_prefix(), "session-7::sftp-term-");
}

// A role left out means primary, but one that is present and empty is other, so the two cases must
// stay apart.
TEST(SessionId, TheRequestedRoleIsReadExactly) {
  EXPECT_EQ(parse_session_role(std::nullopt), SessionRole::primary);
  EXPECT_EQ(parse_session_role(std::string("primary")), SessionRole::primary);
  EXPECT_EQ(parse_session_role(std::string("sftp")), SessionRole::sftp);
  EXPECT_EQ(parse_session_role(std::string("forward")), SessionRole::forward);
  // No case folding, no trimming, and no id endings: "fwd" is valid inside an id but not as a
  // requested role.
  for (const char* text : {"Primary", "", "fwd", "forward "}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_session_role(std::string(text)), SessionRole::other);
  }
}

}  // namespace
}  // namespace tessaline::ssh
