// Firewall chain listings on the loopback sshd: the words that reached the stand-in iptables, nft
// and sudo, the privileged fallback inside the shell line, and the saved listings answered as
// the host printed them.
#include "test_support/admin_host.hpp"

namespace tessaline::test {
namespace {

// The shell's command substitution drops the trailing line feeds; printf '%s' adds none.
std::string substituted_output(const std::string& name) {
  auto text = saved_output(name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string listing_calls(const std::string& tool_call, bool sudo_refuses) {
  auto name_end = tool_call.find(' ');
  std::string calls =
      tool_call + "\nsudo [-n] [" + tool_call.substr(0, name_end) + "]" + tool_call.substr(name_end) + "\n";
  if (!sudo_refuses) calls += "root: " + tool_call + "\n";
  return calls;
}

TEST(FirewallCommands, ListingLinesAndAnswers) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  struct Case {
    std::string command;
    Json args;
    bool sudo_refuses;
    std::string tool_call;
    std::string want;
  };
  const Case cases[] = {
      {"ssh_iptables_chain", Json{{"table", "filter"}, {"chain", "INPUT"}}, false,
       "iptables [-t] [filter] [-n] [-v] [-L] [INPUT] [--line-numbers]", substituted_output("iptables-L-filter-INPUT.txt")},
      {"ssh_iptables_chain", Json{{"table", "nat"}, {"chain", "POSTROUTING"}}, false,
       "iptables [-t] [nat] [-n] [-v] [-L] [POSTROUTING] [--line-numbers]",
       substituted_output("iptables-L-nat-POSTROUTING.txt")},
      // No such chain, or no password-free sudo: an empty listing, not an error.
      {"ssh_iptables_chain", Json{{"table", "security"}, {"chain", "f2b-sshd"}}, false,
       "iptables [-t] [security] [-n] [-v] [-L] [f2b-sshd] [--line-numbers]", ""},
      {"ssh_iptables_chain", Json{{"table", "filter"}, {"chain", "INPUT"}}, true,
       "iptables [-t] [filter] [-n] [-v] [-L] [INPUT] [--line-numbers]", ""},
      {"ssh_nft_chain", Json{{"family", "inet"}, {"table", "filter"}, {"chain", "input"}}, false,
       "nft [list] [chain] [inet] [filter] [input]", substituted_output("nft-chain-inet-filter-input.txt")},
      {"ssh_nft_chain", Json{{"family", "ip6"}, {"table", "_t.v6@x"}, {"chain", "9-out"}}, false,
       "nft [list] [chain] [ip6] [_t.v6@x] [9-out]", ""},
      {"ssh_nft_chain", Json{{"family", "inet"}, {"table", "filter"}, {"chain", "input"}}, true,
       "nft [list] [chain] [inet] [filter] [input]", ""},
  };
  for (const auto& c : cases) {
    host.clear_calls();
    host.set_control("sudo-refuses", c.sudo_refuses ? "yes" : "");
    Json args = c.args;
    args["sessionId"] = AdminHost::kSession;
    auto r = host.app.call(c.command, args);
    ASSERT_TRUE(r) << c.tool_call << ": " << r.error();
    EXPECT_EQ(Json::parse(*r), Json(c.want)) << c.tool_call;
    EXPECT_EQ(host.calls(), listing_calls(c.tool_call, c.sudo_refuses)) << c.tool_call;
  }
}

TEST(FirewallCommands, WordChecksComeFirstAndInOrder) {
  TestApp app;
  const std::string longest(128, 'c');
  struct Case {
    std::string command;
    Json args;
    std::string want;
  };
  const Case cases[] = {
      {"ssh_iptables_chain", Json{{"table", "Filter"}, {"chain", "INPUT"}}, "invalid table"},
      {"ssh_iptables_chain", Json{{"table", "broute"}, {"chain", "bad chain"}}, "invalid table"},
      {"ssh_iptables_chain", Json{{"table", "filter"}, {"chain", ""}}, "invalid chain name"},
      {"ssh_iptables_chain", Json{{"table", "filter"}, {"chain", std::string(129, 'c')}}, "invalid chain name"},
      {"ssh_iptables_chain", Json{{"table", "filter"}, {"chain", "-Z"}}, "invalid chain name"},
      {"ssh_iptables_chain", Json{{"table", "filter"}, {"chain", "IN:PUT"}}, "invalid chain name"},
      {"ssh_iptables_chain", Json{{"table", "filter"}, {"chain", longest}}, "Session not connected"},
      {"ssh_nft_chain", Json{{"family", "inet6"}, {"table", "-x"}, {"chain", "-y"}}, "invalid family"},
      {"ssh_nft_chain", Json{{"family", "inet"}, {"table", "filter"}, {"chain", "in put"}},
       "invalid table or chain name"},
      {"ssh_nft_chain", Json{{"family", "inet"}, {"table", "fil/ter"}, {"chain", "input"}},
       "invalid table or chain name"},
      {"ssh_nft_chain", Json{{"family", "inet"}, {"table", "--flush"}, {"chain", "input"}},
       "invalid table or chain name"},
      {"ssh_nft_chain", Json{{"family", "bridge"}, {"table", longest}, {"chain", longest}}, "Session not connected"},
  };
  for (const auto& c : cases) {
    Json args = c.args;
    args["sessionId"] = "not-connected";
    auto r = app.call(c.command, args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.want) << c.args;
  }
}

}  // namespace
}  // namespace tessaline::test
