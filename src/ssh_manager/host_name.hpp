// The one check of a host name, wherever a host enters the program (the server editor, copies,
// quick connections, the importers) and again in every connector before a byte goes out. A host
// travels into protocol text (an HTTP CONNECT line, a SOCKS5 request, a known-hosts entry), so a
// name with white space or control characters could smuggle a second request to a proxy.
//
// Accepted: a DNS name of letters, digits, hyphens and underscores (real configurations carry
// underscores), labels of 1 to 63 characters not starting or ending with a hyphen, at most 253
// characters, with one optional trailing dot; a dotted-quad IPv4 address; an IPv6 address, bare
// ("::1", "fe80::1%eth0") or in brackets ("[::1]").
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessaline::ssh {

// The start of every refusal; the refused name follows, quoted, with control characters escaped.
inline constexpr std::string_view kInvalidHostName = "Invalid host name: ";

bool is_valid_host_name(std::string_view host);

// Nothing for a valid name; otherwise kInvalidHostName and the name, safe to show and to log.
std::expected<void, std::string> check_host_name(std::string_view host);

}  // namespace tessaline::ssh
