// The system information probe on the loopback sshd: every section's layout on this host, the
// same tags under bash as under the test user's dash, the firewall summary read from a saved
// rule-spec dump through the stand-in sudo, the output limit and the time limit.
#include <regex>
#include <set>

#include "admin/admin_command_lines.hpp"
#include "admin/info_probe_scripts.hpp"
#include "test_support/admin_host.hpp"

namespace tessaline::test {
namespace {

const std::string kSections[] = {"overview", "ports", "processes", "services", "network", "docker"};

Json probe(AdminHost& host, const std::string& section) {
  auto r = host.app.call("ssh_info_probe_section", Json{{"sessionId", AdminHost::kSession}, {"section", section}});
  if (!r) return Json("ERR:" + r.error());
  return Json::parse(*r);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The tag and separator lines, in order: what the page switches on.
std::vector<std::string> tag_lines(const std::string& text) {
  static const std::regex tag(R"(^(__TSL_INFO_[A-Z_]+__|[A-Z]+:[a-z0-9-]+)$)");
  std::vector<std::string> out;
  for (const auto& l : lines_of(text)) {
    if (std::regex_match(l, tag)) out.push_back(l);
  }
  return out;
}

TEST(InfoProbe, SectionsOnThisHost) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  std::map<std::string, std::string> data;
  for (const auto& s : kSections) {
    auto got = probe(host, s);
    ASSERT_TRUE(got.is_object()) << s << ": " << got;
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(got["truncated"], false) << s;
    EXPECT_TRUE(got["exec_ms"].is_number_unsigned()) << s;
    data[s] = got["data"].get<std::string>();
  }
  const std::string sep = "__TSL_INFO_OV_SEP__";
  EXPECT_EQ(tag_lines(data["overview"]),
            (std::vector<std::string>{sep, sep, sep, sep, sep, "MEMFMT:free-b", sep, "DFFMT:pt", sep, sep, sep}));
  auto ov = lines_of(data["overview"]);
  EXPECT_EQ(ov.back(), sep);
  EXPECT_EQ(std::count(ov.begin(), ov.end(), sep), 9);
  EXPECT_TRUE(data["ports"].starts_with("ENGINE:ss\n")) << data["ports"];
  EXPECT_TRUE(data["processes"].starts_with("PSFMT:full\n")) << data["processes"];
  EXPECT_NE(data["processes"].find(" sshd"), std::string::npos);
  EXPECT_EQ(data["services"], "ENGINE:systemd\n" + saved_output("systemctl-list-units.txt"));
  EXPECT_EQ(data["docker"], "DOCKER:missing\n");

  // iptables is the stand-in: refused without root, read through sudo -n, summarised per chain
  // in the order of first mention, with "-" as the policy of a user chain.
  const std::string net_sep = "__TSL_INFO_NET_SEP__";
  auto net = data["network"];
  auto fw_start = net.find("FW:");
  ASSERT_NE(fw_start, std::string::npos) << net;
  auto fw_end = net.find(net_sep, fw_start);
  ASSERT_NE(fw_end, std::string::npos) << net;
  EXPECT_EQ(net.substr(fw_start, fw_end - fw_start),
            "FW:iptables-sudo\n"
            "filter|INPUT|DROP|3\nfilter|FORWARD|DROP|1\nfilter|OUTPUT|ACCEPT|0\nfilter|DOCKER-USER|-|1\n"
            "filter|f2b-sshd|-|1\n"
            "nat|PREROUTING|ACCEPT|0\nnat|INPUT|ACCEPT|0\nnat|OUTPUT|ACCEPT|0\nnat|POSTROUTING|ACCEPT|1\n"
            "mangle|PREROUTING|ACCEPT|0\nmangle|INPUT|ACCEPT|0\nmangle|FORWARD|ACCEPT|0\nmangle|OUTPUT|ACCEPT|0\n"
            "mangle|POSTROUTING|ACCEPT|0\n"
            "raw|PREROUTING|ACCEPT|0\nraw|OUTPUT|ACCEPT|0\n");
  auto tags = tag_lines(net);
  ASSERT_EQ(tags.size(), 8u) << net;
  EXPECT_TRUE(tags[1].starts_with("ADDRFMT:")) << tags[1];
  EXPECT_TRUE(tags[3].starts_with("ROUTEFMT:")) << tags[3];
  EXPECT_EQ(tags[5], "FW:iptables-sudo");
  for (auto i : {0, 2, 4, 6}) EXPECT_EQ(tags[i], net_sep);
  EXPECT_EQ(tags.back(), "DNSFMT:list");
}

// The firewall part of a network listing: from its tag to the next separator.
std::string firewall_part(const std::string& net) {
  auto start = net.find("FW:");
  if (start == std::string::npos) return "(no firewall part)";
  auto end = net.find("__TSL_INFO_NET_SEP__", start);
  return net.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(InfoProbe, FirewallPartOfOtherHosts) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  // iptables present but unreadable, even through sudo: no nft part, though nft is there.
  host.set_control("sudo-refuses", "yes");
  auto denied = probe(host, "network");
  ASSERT_TRUE(denied.is_object()) << denied;
  EXPECT_EQ(firewall_part(denied["data"].get<std::string>()), "FW:iptables-denied\n");
  host.set_control("sudo-refuses", "");

  // A host with nft and no iptables: the same stand-ins in a folder without iptables.
  auto nft_host = host.tools() / "nft-host";
  std::filesystem::create_directories(nft_host);
  for (auto f : {"fake_tool_log.sh", "sudo", "nft", "outputs"})
    std::filesystem::copy(host.tools() / f, nft_host / f, std::filesystem::copy_options::recursive);
  write_text(nft_host / "calls.log", "", std::filesystem::perms(0666));
  auto section = admin::find_info_section("network");
  auto line =
      "PATH=" + nft_host.string() + ":/usr/bin:/bin:/usr/sbin:/sbin sh -c " + admin::single_quote(section->script);
  auto out = host.run(line);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(firewall_part(*out),
            "FW:nft-sudo\ninet|filter|input|filter|3\ninet|filter|forward|filter|0\ninet|filter|allowed||1\n"
            "ip|nat|postrouting|nat|1\n");
  EXPECT_EQ(read_text(nft_host / "calls.log"),
            "nft [list] [ruleset]\nsudo [-n] [nft] [list] [ruleset]\nroot: nft [list] [ruleset]\n"
            "sudo [-n] [nft] [list] [ruleset]\nroot: nft [list] [ruleset]\n");
}

TEST(InfoProbe, SectionsCallOnlyTheirTools) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  host.clear_calls();
  probe(host, "services");
  EXPECT_EQ(host.calls(),
            "systemctl [list-units] [--type=service] [--no-legend] [--plain] [--no-pager] "
            "[--state=running,failed,activating]\n");
  host.clear_calls();
  probe(host, "network");
  std::string want =
      "iptables [-t] [filter] [-S]\nsudo [-n] [iptables] [-t] [filter] [-S]\nroot: iptables [-t] [filter] [-S]\n";
  for (auto t : {"filter", "nat", "mangle", "raw"})
    want += std::string("sudo [-n] [iptables] [-t] [") + t + "] [-S]\nroot: iptables [-t] [" + t + "] [-S]\n";
  EXPECT_EQ(host.calls(), want);
}

TEST(InfoProbe, ScriptsGiveTheSameLayoutUnderBashAndDash) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  for (const auto& s : kSections) {
    auto section = admin::find_info_section(s);
    ASSERT_TRUE(section) << s;
    auto under_dash = probe(host, s);
    ASSERT_TRUE(under_dash.is_object()) << s;
    auto conn = host.app.run(ssh::map_get(host.app.app.state<ssh::SshState>()->sessions, AdminHost::kSession));
    ASSERT_TRUE(conn && *conn);
    auto under_bash = host.app.run(exec(**conn, "bash -c " + admin::single_quote(section->script)));
    EXPECT_EQ(under_bash.err, "") << s;
    EXPECT_EQ(under_bash.status.value_or(-1), 0) << s;
    EXPECT_EQ(tag_lines(under_bash.out), tag_lines(under_dash["data"])) << s;
    EXPECT_FALSE(tag_lines(under_bash.out).empty()) << s;
  }
  // The user's login shell is dash, so the command's own run above was the dash one.
  auto shell = host.run("readlink -f /proc/$$/exe");
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_TRUE(shell->ends_with("/dash\n")) << *shell;
}

TEST(InfoProbe, OutputLimitIsReportedNotSilent) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  const std::string tag = "ENGINE:systemd\n";
  constexpr std::size_t kLimit = 1'048'576;
  struct Case {
    std::size_t listing;
    std::size_t kept;
    bool truncated;
  };
  const Case cases[] = {
      {3 * kLimit, kLimit, true},
      {kLimit - tag.size(), kLimit, false},
      {kLimit - tag.size() + 1, kLimit, true},
  };
  for (const auto& c : cases) {
    host.set_control("list-units-mode", std::to_string(c.listing));
    auto got = probe(host, "services");
    ASSERT_TRUE(got.is_object()) << got;
    std::string data = got["data"].get<std::string>();
    EXPECT_EQ(data.size(), c.kept) << c.listing;
    EXPECT_EQ(got["truncated"], c.truncated) << c.listing;
    EXPECT_TRUE(data.starts_with(tag));
    EXPECT_EQ(data.find_first_not_of('u', tag.size()), std::string::npos);
  }
}

TEST(InfoProbe, SectionThatNeverEndsTimesOut) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  host.set_control("list-units-mode", "hang");
  EXPECT_EQ(probe(host, "services"), Json("ERR:probe timed out after 15s"));
}

// An AsyncSSH server of tests/test_support/asyncssh_exec_server.py whose exec channels end as
// `ending` says, with one session of the registry logged in to it.
class EndingExecServer {
 public:
  static constexpr const char* kSession = "asyncssh-host";

  explicit EndingExecServer(const std::string& ending) : dir_(make_temp_dir("asyncssh-exec")), port_(free_port()) {
    const std::string script = std::string(TESSALINE_SOURCE_DIR) + "/tests/test_support/asyncssh_exec_server.py";
    daemon_.start({"/usr/bin/python3", script, "--port", std::to_string(port_), "--end", ending}, dir_ / "server.log");
    wait_for_port(port_, "asyncssh server");
    auto state = app.app.state<ssh::SshState>();
    std::uint16_t port = port_;
    connected_ = app.run([state, port]() -> asio::awaitable<bool> {
      auto conn = co_await connect_direct(port);
      if (!conn) co_return false;
      auto auth = co_await conn->auth_password("probe", "any");
      if (!auth || *auth != ssh::AuthOutcome::Accepted) co_return false;
      co_await ssh::map_put(state->sessions, std::string(kSession), conn);
      co_return true;
    }());
  }
  ~EndingExecServer() {
    daemon_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool connected() const { return connected_; }
  std::string log() const { return read_text(dir_ / "server.log"); }

  TestApp app;

 private:
  std::filesystem::path dir_;
  std::uint16_t port_;
  Daemon daemon_;
  bool connected_ = false;
};

TEST(InfoProbe, OutputCutOffByTheConnectionIsAnErrorNotAnAnswer) {
  const std::string printed = "ENGINE:systemd\npartial-" + std::string(4096, 'u') + "\n";
  const std::pair<std::string, std::string> cases[] = {
      // The server's own end of the channel, with or without end-of-file, ends the output.
      {"eof-close", printed},
      {"close", printed},
      {"drop", "ERR:probe output was cut off: the connection failed before the script's output ended"},
  };
  for (const auto& [ending, want] : cases) {
    EndingExecServer server(ending);
    ASSERT_TRUE(server.connected()) << ending << ": " << server.log();
    auto r = server.app.call("ssh_info_probe_section",
                             Json{{"sessionId", EndingExecServer::kSession}, {"section", "services"}});
    const Json got = r ? Json::parse(*r)["data"] : Json("ERR:" + r.error());
    EXPECT_EQ(got, Json(want)) << ending << ": " << server.log();
  }
}

TEST(InfoProbe, SectionNameIsCheckedBeforeTheSession) {
  TestApp app;
  const std::pair<std::string, std::string> cases[] = {
      {"Overview", "unknown info section: Overview"},
      {"", "unknown info section: "},
      {"docker ", "unknown info section: docker "},
      {"overview", "Session not connected"},
  };
  for (const auto& [section, want] : cases) {
    auto r = app.call("ssh_info_probe_section", Json{{"sessionId", "absent"}, {"section", section}});
    ASSERT_FALSE(r) << section;
    EXPECT_EQ(r.error(), want);
  }
}

}  // namespace
}  // namespace tessaline::test
