/*
 * Turns an id's text into a role and a base by its ending, and builds companion ids by appending
 * those endings, so the constructor reads back what companion() wrote.
 */
#include "ssh_manager/session_id.hpp"

namespace tessaline::ssh {

namespace {

constexpr std::string_view kSftpEnding = "::sftp";
constexpr std::string_view kForwardEnding = "::fwd";
constexpr std::string_view kCompanionMark = "::";

// Any role but sftp gets "::fwd", so callers pass sftp or forward.
std::string_view ending_of(SessionRole role) { return role == SessionRole::sftp ? kSftpEnding : kForwardEnding; }

}  // namespace

SessionId::SessionId(std::string text) : text_(std::move(text)) {
  // One ending is stripped: "a::sftp::fwd" is a forward id with base "a::sftp", while "a::x" is
  // other and keeps its whole text as base.
  if (text_.ends_with(kSftpEnding)) {
    role_ = SessionRole::sftp;
    base_ = text_.substr(0, text_.size() - kSftpEnding.size());
  } else if (text_.ends_with(kForwardEnding)) {
    role_ = SessionRole::forward;
    base_ = text_.substr(0, text_.size() - kForwardEnding.size());
  } else {
    role_ = text_.find(kCompanionMark) == std::string::npos ? SessionRole::primary : SessionRole::other;
    base_ = text_;
  }
}

SessionId SessionId::companion(SessionRole role) const { return SessionId(text_ + std::string(ending_of(role))); }

// The match is exact, so "SFTP" or an empty text gives other.
SessionRole parse_session_role(const std::optional<std::string>& text) {
  if (!text || *text == "primary") return SessionRole::primary;
  if (*text == "sftp") return SessionRole::sftp;
  if (*text == "forward") return SessionRole::forward;
  return SessionRole::other;
}

}  // namespace tessaline::ssh
