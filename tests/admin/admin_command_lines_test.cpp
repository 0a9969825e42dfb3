#include "admin/admin_command_lines.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaline::admin {
namespace {

TEST(AdminWords, UnitNameRule) {
  const std::pair<std::string, bool> cases[] = {
      {"nginx.service", true},
      {"getty@tty1.service", true},
      {"dev-sda1.device", true},
      {"systemd-cryptsetup@luks\\x2d7a1f.service", true},
      {"-.mount", true},
      {"sys-devices-platform-serial8250-tty-ttyS0.device:x_y", true},
      {std::string(256, 'u'), true},
      {std::string(257, 'u'), false},
      {"", false},
      {"my unit", false},
      {"a;b", false},
      {"caf\xC3\xA9.service", false},
      {"a'b", false},
      {"a/b", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_valid_unit_name(name), ok) << name;
}

TEST(AdminWords, FirewallNameRule) {
  const std::pair<std::string, bool> cases[] = {
      {"INPUT", true},
      {"DOCKER-USER", true},
      {"f2b-sshd", true},
      {"_private.chain@v4", true},
      {"9lives", true},
      {std::string(128, 'c'), true},
      {std::string(129, 'c'), false},
      {"", false},
      // A leading "-" would be read as an option: -Z zeroes every counter of the table.
      {"-Z", false},
      {"--flush", false},
      {".hidden", false},
      {"@set", false},
      {"my chain", false},
      {"a;b", false},
      {"a$b", false},
      {"a/b", false},
      {"a:b", false},
      {"a'b", false},
      {"a\\b", false},
      {"\xC3\xA9t\xC3\xA9", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_valid_firewall_name(name), ok) << name;
}

TEST(AdminWords, FixedLists) {
  for (auto a : {"start", "stop", "restart", "reload", "status"}) EXPECT_TRUE(is_unit_action(a));
  for (auto a : {"Stop", "enable", "", "start "}) EXPECT_FALSE(is_unit_action(a));
  for (auto s : {"TERM", "KILL", "HUP", "INT"}) EXPECT_TRUE(is_signal_name(s));
  for (auto s : {"term", "USR1", "9", ""}) EXPECT_FALSE(is_signal_name(s));
  for (auto t : {"filter", "nat", "mangle", "raw", "security"}) EXPECT_TRUE(is_iptables_table(t));
  for (auto t : {"Filter", "NAT", "broute", ""}) EXPECT_FALSE(is_iptables_table(t));
  for (auto f : {"ip", "ip6", "arp", "inet", "bridge", "netdev"}) EXPECT_TRUE(is_nft_family(f));
  for (auto f : {"IP", "inet6", "ip4", ""}) EXPECT_FALSE(is_nft_family(f));
}

TEST(AdminWords, CommandLines) {
  const std::pair<std::string, std::string> cases[] = {
      {systemctl_command_line("restart", "nginx.service", false),
       "systemctl restart -- 'nginx.service' 2>&1; echo __TSL_EXITCODE:$?"},
      {systemctl_command_line("status", "luks\\x2d1.service", true),
       "sudo -n systemctl status -- 'luks\\x2d1.service' 2>&1; echo __TSL_EXITCODE:$?"},
      {systemctl_command_line("stop", "-.mount", false), "systemctl stop -- '-.mount' 2>&1; echo __TSL_EXITCODE:$?"},
      {kill_command_line("TERM", 4242, false), "kill -TERM 4242 2>&1; echo __TSL_EXITCODE:$?"},
      {kill_command_line("KILL", 2, true), "sudo -n kill -KILL 2 2>&1; echo __TSL_EXITCODE:$?"},
      {iptables_chain_command_line("nat", "POSTROUTING"),
       "OUT=$(iptables -t nat -n -v -L POSTROUTING --line-numbers 2>/dev/null); if [ -z \"$OUT\" ]; then "
       "OUT=$(sudo -n iptables -t nat -n -v -L POSTROUTING --line-numbers 2>/dev/null); fi; printf '%s' \"$OUT\""},
      {nft_chain_command_line("inet", "filter", "input"),
       "OUT=$(nft list chain inet filter input 2>/dev/null); if [ -z \"$OUT\" ]; then "
       "OUT=$(sudo -n nft list chain inet filter input 2>/dev/null); fi; printf '%s' \"$OUT\""},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(AdminWords, SingleQuote) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"$(id) `id` \\ \n", "'$(id) `id` \\ \n'"},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(single_quote(word), want);
}

TEST(AdminWords, PrivilegePhrases) {
  const std::pair<std::string, bool> systemctl_cases[] = {
      {"Failed to start x.service: Interactive authentication required.", true},
      {"Failed to stop x.service: Access denied", true},
      {"PERMISSION DENIED", true},
      {"user is not authorized", true},
      {"polkit said no", true},
      {"Interactive Authentication Required", false},  // exact case only
      {"Unit x.service not found.", false},
      {"", false},
  };
  for (const auto& [text, want] : systemctl_cases) EXPECT_EQ(systemctl_needs_privilege(text), want) << text;
  const std::pair<std::string, bool> kill_cases[] = {
      {"sh: 1: kill: Operation not permitted", true},
      {"kill: (1234): Operation Not Permitted", true},
      {"Permission denied", true},
      {"kill: (1234): No such process", false},
      {"access denied", false},
  };
  for (const auto& [text, want] : kill_cases) EXPECT_EQ(kill_needs_privilege(text), want) << text;
}

}  // namespace
}  // namespace tessaline::admin
