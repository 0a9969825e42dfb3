// Hostile words through every administration command that takes a name: each is refused before
// anything is sent, or, where the name rule admits it, reaches the tool as one whole word. The
// stand-ins log every call, and a canary file tells whether anything else ran.
#include <unistd.h>

#include "admin/admin_command_lines.hpp"
#include "test_support/admin_host.hpp"

namespace tessaline::test {
namespace {

std::vector<std::string> hostile_corpus(const std::string& canary) {
  const std::string touch = "touch " + canary;
  return {
      "'",
      "a'b",
      "x'; " + touch + "; echo '",
      "\"; " + touch + "; echo \"",
      "$(" + touch + ")",
      "${IFS}" + touch,
      "`" + touch + "`",
      "a;" + touch,
      "a\n" + touch,
      "a\r\n" + touch,
      "a&&" + touch,
      "a||" + touch,
      "a|" + touch,
      "a>" + canary,
      "a<" + canary,
      "a " + touch,
      "a\t" + touch,
      "*",
      "~root",
      "a#b",
      "a=b",
      "caf\xC3\xA9",
      std::string("a\0b", 3),
      "\\$(" + touch + ")",
      // Admitted by the unit rule, refused by the firewall rule.
      "-Z",
      "--help",
      "-",
      "\\",
      "a\\x2db",
  };
}

TEST(HostileNames, NothingButTheIntendedCommandRuns) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  const std::string canary = "/tmp/tessaline-canary-" + std::to_string(::getpid()) + "-" + random_text(8);
  auto call = [&](const std::string& command, Json args) {
    args["sessionId"] = AdminHost::kSession;
    auto r = host.app.call(command, std::move(args));
    return r ? "OK:" + *r : r.error();
  };
  for (const auto& word : hostile_corpus(canary)) {
    const std::string shown = Json(word).dump();
    host.clear_calls();
    std::string expected_calls;

    auto unit = call("ssh_systemctl_action", Json{{"unit", word}, {"action", "start"}});
    if (admin::is_valid_unit_name(word)) {
      EXPECT_EQ(unit, R"(OK:{"success":true,"exit_code":0,"stdout":"","stderr":"","used_sudo":false})") << shown;
      expected_calls += "systemctl [start] [--] [" + word + "]\n";
    } else {
      EXPECT_EQ(unit, "invalid unit name") << shown;
    }
    EXPECT_EQ(call("ssh_systemctl_action", Json{{"unit", "nginx.service"}, {"action", word}}),
              "invalid action: " + word)
        << shown;
    EXPECT_EQ(call("ssh_kill_process", Json{{"pid", 4242}, {"signal", word}}), "invalid signal: " + word) << shown;
    EXPECT_EQ(call("ssh_iptables_chain", Json{{"table", word}, {"chain", "INPUT"}}), "invalid table") << shown;
    EXPECT_EQ(call("ssh_iptables_chain", Json{{"table", "filter"}, {"chain", word}}), "invalid chain name") << shown;
    EXPECT_EQ(call("ssh_nft_chain", Json{{"family", word}, {"table", "filter"}, {"chain", "input"}}), "invalid family")
        << shown;
    EXPECT_EQ(call("ssh_nft_chain", Json{{"family", "inet"}, {"table", word}, {"chain", "input"}}),
              "invalid table or chain name")
        << shown;
    EXPECT_EQ(call("ssh_nft_chain", Json{{"family", "inet"}, {"table", "filter"}, {"chain", word}}),
              "invalid table or chain name")
        << shown;
    EXPECT_EQ(call("ssh_info_probe_section", Json{{"section", word}}), "unknown info section: " + word) << shown;

    EXPECT_EQ(host.calls(), expected_calls) << shown;
    EXPECT_FALSE(std::filesystem::exists(canary)) << shown << " ran a command of its own";
    std::error_code ec;
    std::filesystem::remove(canary, ec);
  }
}

}  // namespace
}  // namespace tessaline::test
