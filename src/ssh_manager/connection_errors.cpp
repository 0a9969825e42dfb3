/*
 * Sorts SSH and network failures into a small set of causes and words each for the user. An SSH
 * error takes two steps: classify_ssh_error picks a kind from the error's own kind, or from its
 * text when that says too little, and failure_message turns the kind into a sentence. A transport
 * error arrives as text alone, so classify_net_error matches and words it in one go. Both matchers
 * lower-case the text first and take the first group of phrases that fits, so the order of the
 * tests decides mixed messages.
 */
#include "ssh_manager/connection_errors.hpp"

#include <array>
#include <cwctype>

#include "lib/utf8.hpp"
#include "ssh_manager/text_format.hpp"

namespace tessaline::ssh {

namespace {

// Plain case-sensitive substring search: needles must be lower case to match text that went
// through lower_case, and a short one such as "eof" also matches inside a longer word.
bool has_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles) {
    if (text.find(n) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string lower_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
      continue;
    }
    int len = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC0) ? 2 : 1;
    // A stray continuation byte, or a lead byte whose sequence runs past the end, is copied
    // unchanged; this check also keeps the loop below from reading beyond the text.
    if (len == 1 || i + len > text.size()) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits, then appends six from each following byte: C3 89 gives
    // 0xC3 & 0x1F = 3, then (3 << 6) | 9 = 0xC9.
    char32_t c = b & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    // Handled apart because towlower returns a single character and this result needs two.
    if (c == 0x0130) {  // capital I with dot: "i" and a combining dot above
      out += 'i';
      append_utf8(out, 0x0307);
      continue;
    }
    if (c == 0x212A) {  // Kelvin sign: lower-cases to a plain "k"
      out += 'k';
      continue;
    }
    append_utf8(out, static_cast<char32_t>(std::towlower(static_cast<wint_t>(c))));
  }
  return out;
}

ConnectFailureKind classify_ssh_error(const SshError& error) {
  switch (error.kind) {
    case SshErrorKind::KeyError:
    case SshErrorKind::NotAuthenticated:
    case SshErrorKind::NoAuthMethodLeft:
      return ConnectFailureKind::AuthRejected;
    case SshErrorKind::UnknownAlgorithm:
    case SshErrorKind::NoCommonAlgorithm:
      return ConnectFailureKind::NoCommonAlgorithm;
    case SshErrorKind::UnknownServerKey:
      // Our own host-key check refused the key: that is a host-key failure, not a negotiation one.
    case SshErrorKind::WrongServerSignature:
      return ConnectFailureKind::HostKeyRejected;
    case SshErrorKind::KexFailed:
    case SshErrorKind::ChannelNotOpen:
    case SshErrorKind::Disconnected:
      return ConnectFailureKind::DroppedMidHandshake;
    case SshErrorKind::Timeout:
      return ConnectFailureKind::NoResponse;
    // These kinds do not tell the cause, so they leave the switch and the text decides.
    case SshErrorKind::RequestDenied:
    case SshErrorKind::Other:
      break;
  }
  std::string t = lower_case(error.text);
  // Tested before the timeouts: "dns timeout" counts as unreachable, not as no response.
  if (has_any(t, {"connection refused", "no route", "network is unreachable", "dns"}))
    return ConnectFailureKind::Unreachable;
  if (has_any(t, {"timed out", "timeout"})) return ConnectFailureKind::NoResponse;
  if (has_any(t, {"io error", "eof", "disconnect", "reset", "broken pipe", "aborted"}))
    return ConnectFailureKind::DroppedMidHandshake;
  if (has_any(t, {"not authenticated", "auth method"})) return ConnectFailureKind::AuthRejected;
  return ConnectFailureKind::Unrecognised;
}

std::string failure_message(ConnectFailureKind kind, std::string_view target) {
  switch (kind) {
    case ConnectFailureKind::AuthRejected:
      return "Authentication rejected by server (wrong password, missing key, or account locked).";
    case ConnectFailureKind::NoCommonAlgorithm:
      return format_text(
          "Negotiation with {} failed: no SSH algorithm in common (this build might be missing legacy ciphers — try "
          "the release build).",
          target);
    case ConnectFailureKind::HostKeyRejected:
      return "Host key was not approved (wrong key, declined, or the fingerprint prompt timed out).";
    case ConnectFailureKind::DroppedMidHandshake:
      return format_text("Connection to {} dropped mid-handshake.", target);
    case ConnectFailureKind::NoResponse:
      return format_text("{} did not respond in time.", target);
    case ConnectFailureKind::Unreachable:
      return format_text("Could not reach {} (DNS lookup, route, or port refusal).", target);
    case ConnectFailureKind::Unrecognised:
      // Shares the closing return, which also gives every path out of the switch a message.
      break;
  }
  return format_text("Connection to {} failed for an unrecognised reason.", target);
}

std::string classify_net_error(std::string_view error, std::string_view host, std::int32_t port,
                               std::string_view label) {
  // A port of zero or less is left out: port 22 gives "host:22", port 0 just "host".
  std::string target = port <= 0 ? std::string(host) : format_text("{}:{}", host, port);
  std::string t = lower_case(error);
  if (has_any(t, {"connection refused"}))
    return format_text("{}: {} refused the connection (is the SSH server running on this port?)", label, target);
  if (has_any(t, {"network is unreachable", "network unreachable"}))
    return format_text("{}: network is unreachable — check VPN / firewall / internet", label);
  if (has_any(t, {"no route to host"}))
    return format_text("{}: no route to {} — host is down or blocked", label, target);
  // The message names the host without its port, which plays no part in name resolution.
  if (has_any(
          t, {"name or service not known", "nodename nor servname", "failed to lookup address", "no such host", "dns"}))
    return format_text("{}: could not resolve hostname {}", label, host);
  if (has_any(t, {"timed out", "timeout"})) return format_text("{}: {} did not respond in time", label, target);
  if (has_any(t, {"connection reset", "broken pipe"}))
    return format_text("{}: {} closed the connection", label, target);
  if (has_any(t, {"permission denied"}))
    return format_text("{}: permission denied (check key file readability)", label);
  // Unmatched text is shown in its original case; the lower-cased copy serves matching only.
  return format_text("{}: {}", label, error);
}

}  // namespace tessaline::ssh
