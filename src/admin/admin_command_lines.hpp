// The words the administration commands accept from the page and the shell lines built from them.
// Every word is checked against a fixed list or a name rule before it reaches a line; unit names,
// which may hold a backslash (systemd's own escapes such as \x2d), are single-quoted as well and
// follow "--", so a name that begins with "-" is never read as an option.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline::admin {

inline constexpr std::string_view kUnitActions[] = {"start", "stop", "restart", "reload", "status"};
inline constexpr std::string_view kSignals[] = {"TERM", "KILL", "HUP", "INT"};
inline constexpr std::string_view kIptablesTables[] = {"filter", "nat", "mangle", "raw", "security"};
inline constexpr std::string_view kNftFamilies[] = {"ip", "ip6", "arp", "inet", "bridge", "netdev"};

bool is_unit_action(std::string_view action);
bool is_signal_name(std::string_view signal);
bool is_iptables_table(std::string_view table);
bool is_nft_family(std::string_view family);

// 1 to 256 bytes of ASCII letters, digits, "\", "@", "-", ".", ":" and "_".
bool is_valid_unit_name(std::string_view unit);
// 1 to 128 bytes of ASCII letters, digits, "-", ".", "@" and "_", beginning with a letter, a digit
// or "_": iptables and nft read a leading "-" as an option (a chain named -Z would zero every
// counter of the table), and neither tool takes "--" before these names.
bool is_valid_firewall_name(std::string_view name);

// The word between single quotes, each quote inside written as '\''.
std::string single_quote(std::string_view word);

// With `sudo`, the same line behind "sudo -n", which fails at once instead of asking for a password.
std::string systemctl_command_line(std::string_view action, std::string_view unit, bool sudo);
std::string kill_command_line(std::string_view signal, std::int32_t pid, bool sudo);

// One listing: unprivileged first, then once more behind "sudo -n" when that printed nothing.
std::string iptables_chain_command_line(std::string_view table, std::string_view chain);
std::string nft_chain_command_line(std::string_view family, std::string_view table, std::string_view chain);

// Whether a failed attempt's text says it lacked privilege, so the sudo retry is worth one try.
bool systemctl_needs_privilege(std::string_view text);
bool kill_needs_privilege(std::string_view text);

}  // namespace tessaline::admin
