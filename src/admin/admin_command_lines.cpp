#include "admin/admin_command_lines.hpp"

#include <algorithm>
#include <ranges>

#include "ssh_manager/remote_exec.hpp"

namespace tessaline::admin {

namespace {

constexpr std::size_t kMaxUnitName = 256;
constexpr std::size_t kMaxFirewallName = 128;

template <std::size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view word) {
  return std::ranges::find(list, word) != std::end(list);
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The phrases are plain ASCII. The only characters outside ASCII whose lower-case form holds an
// ASCII letter are the Kelvin sign ("k", in none of the phrases) and the capital I with a dot
// ("i" and a combining dot, which breaks the phrase), so ASCII lower-casing finds exactly what
// full Unicode case mapping finds.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view sudo_prefix(bool sudo) { return sudo ? "sudo -n " : ""; }

}  // namespace

bool is_unit_action(std::string_view action) { return in_list(kUnitActions, action); }
bool is_signal_name(std::string_view signal) { return in_list(kSignals, signal); }
bool is_iptables_table(std::string_view table) { return in_list(kIptablesTables, table); }
bool is_nft_family(std::string_view family) { return in_list(kNftFamilies, family); }

bool is_valid_unit_name(std::string_view unit) {
  if (unit.empty() || unit.size() > kMaxUnitName) return false;
  return std::ranges::all_of(unit, [](char c) {
    return is_ascii_alnum(c) || c == '\\' || c == '@' || c == '-' || c == '.' || c == ':' || c == '_';
  });
}

bool is_valid_firewall_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxFirewallName) return false;
  if (!is_ascii_alnum(name.front()) && name.front() != '_') return false;
  return std::ranges::all_of(name,
                             [](char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '@' || c == '_'; });
}

std::string single_quote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string systemctl_command_line(std::string_view action, std::string_view unit, bool sudo) {
  std::string line(sudo_prefix(sudo));
  line += "systemctl ";
  line += action;
  line += " -- ";
  line += single_quote(unit);
  line += ssh::kExitMarkerSuffix;
  return line;
}

std::string kill_command_line(std::string_view signal, std::int32_t pid, bool sudo) {
  std::string line(sudo_prefix(sudo));
  line += "kill -";
  line += signal;
  line += ' ';
  line += std::to_string(pid);
  line += ssh::kExitMarkerSuffix;
  return line;
}

namespace {

// Runs `listing` once unprivileged and, only when that printed nothing, once more behind sudo -n;
// error output is dropped and the captured text printed without a trailing line feed.
std::string listing_with_fallback(const std::string& listing) {
  return "OUT=$(" + listing + " 2>/dev/null); if [ -z \"$OUT\" ]; then OUT=$(sudo -n " + listing +
         " 2>/dev/null); fi; printf '%s' \"$OUT\"";
}

}  // namespace

std::string iptables_chain_command_line(std::string_view table, std::string_view chain) {
  return listing_with_fallback("iptables -t " + std::string(table) + " -n -v -L " + std::string(chain) +
                               " --line-numbers");
}

std::string nft_chain_command_line(std::string_view family, std::string_view table, std::string_view chain) {
  return listing_with_fallback("nft list chain " + std::string(family) + " " + std::string(table) + " " +
                               std::string(chain));
}

bool systemctl_needs_privilege(std::string_view text) {
  if (text.find("Interactive authentication required") != std::string_view::npos ||
      text.find("not authorized") != std::string_view::npos || text.find("polkit") != std::string_view::npos)
    return true;
  auto lower = ascii_lower(text);
  return lower.find("permission denied") != std::string::npos || lower.find("access denied") != std::string::npos;
}

bool kill_needs_privilege(std::string_view text) {
  auto lower = ascii_lower(text);
  return lower.find("not permitted") != std::string::npos || lower.find("permission denied") != std::string::npos;
}

}  // namespace tessaline::admin
