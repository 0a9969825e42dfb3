// Service control and process signals on the loopback sshd: the exact words that reached the
// stand-in systemctl and sudo, the answer of every path (plain, privilege retry, refused retry,
// lost exit marker) and real signals to real processes.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "test_support/admin_host.hpp"

namespace tessaline::test {
namespace {

// The trailing newlines go because the status answers are compared whole and carry none at their
// end.
std::string saved_status() {
  auto text = read_text(std::filesystem::path(TESSALINE_SOURCE_DIR) /
                        "tests/fixtures/admin_tools/outputs/systemctl-status.txt");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Folds both outcomes into one Json value, so a single comparison covers them: a refusal becomes a
// string such as "ERR:invalid unit name", an answer the parsed object. The arguments come by
// value, so adding the session id leaves the caller's case table as it was.
Json answer(AdminHost& host, const std::string& command, Json args) {
  args["sessionId"] = AdminHost::kSession;
  auto r = host.app.call(command, std::move(args));
  if (!r) return Json("ERR:" + r.error());
  return Json::parse(*r);
}

// Gives the full object an answer must equal, so a missing or an extra field fails as well. With
// stderr fixed to empty, the texts of failing tools are expected in stdout, as "sudo: a password
// is required" is.
Json result(bool success, int exit_code, const std::string& out, bool used_sudo) {
  return Json{
      {"success", success}, {"exit_code", exit_code}, {"stdout", out}, {"stderr", ""}, {"used_sudo", used_sudo}};
}

TEST(ServiceCommands, SystemctlLinesAndAnswers) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  struct Case {
    std::string action;
    std::string unit;
    bool sudo_refuses;
    std::string calls;
    Json want;
  };
  // The C++ literal holds a single backslash. A shell that met the name unquoted would drop it,
  // and the log would show x2d where \x2d is expected.
  const std::string cryptsetup = "systemd-cryptsetup@luks\\x2d7a1f.service";
  // The denied start leaves three lines: the plain attempt, the sudo call, and the command as
  // root. When sudo refuses, the third line is missing and the answer carries sudo's own exit code
  // and text, still with used_sudo true.
  const Case cases[] = {
      {"restart", "nginx.service", false, "systemctl [restart] [--] [nginx.service]\n", result(true, 0, "", false)},
      {"status", "nginx.service", false, "systemctl [status] [--] [nginx.service]\n",
       result(false, 3, saved_status(), false)},
      // A systemd escape keeps its backslash; a name that begins with "-" stays a unit name.
      {"start", cryptsetup, false, "systemctl [start] [--] [" + cryptsetup + "]\n", result(true, 0, "", false)},
      {"stop", "-.mount", false, "systemctl [stop] [--] [-.mount]\n", result(true, 0, "", false)},
      {"reload", "--help", false, "systemctl [reload] [--] [--help]\n", result(true, 0, "", false)},
      {"start", "getty@tty1.service", false, "systemctl [start] [--] [getty@tty1.service]\n",
       result(true, 0, "", false)},
      // Lack of privilege: once more behind sudo -n, answered from that attempt alone.
      {"start", "app.denied.service", false,
       "systemctl [start] [--] [app.denied.service]\n"
       "sudo [-n] [systemctl] [start] [--] [app.denied.service]\n"
       "root: systemctl [start] [--] [app.denied.service]\n",
       result(true, 0, "", true)},
      {"reload", "app.denied.service", true,
       "systemctl [reload] [--] [app.denied.service]\n"
       "sudo [-n] [systemctl] [reload] [--] [app.denied.service]\n",
       result(false, 1, "sudo: a password is required", true)},
      // Success is final whatever the text says.
      {"restart", "web.polkit.service", false, "systemctl [restart] [--] [web.polkit.service]\n",
       result(true, 0, "==== AUTHENTICATION COMPLETE (polkit) ====", false)},
      // A failure that is not about privilege is answered at once.
      {"start", "cache.missing.service", false, "systemctl [start] [--] [cache.missing.service]\n",
       result(false, 5, "Failed to start cache.missing.service: Unit cache.missing.service not found.", false)},
  };
  for (const auto& c : cases) {
    // The log has to be emptied before the call, because the host serves all the cases and the
    // comparison takes in everything logged.
    host.clear_calls();
    // Written on each pass, with "" as well, so that a refusal asked for by one case does not
    // carry over into the next.
    host.set_control("sudo-refuses", c.sudo_refuses ? "yes" : "");
    auto got = answer(host, "ssh_systemctl_action", Json{{"unit", c.unit}, {"action", c.action}});
    EXPECT_EQ(got, c.want) << c.action << " " << c.unit;
    EXPECT_EQ(host.calls(), c.calls) << c.action << " " << c.unit;
  }
}

// Without the marker the real exit status is unknown, and the answer falls back to exit code 1
// with success false. That counts as a plain failure, not as lack of privilege, so no sudo attempt
// follows.
TEST(ServiceCommands, OutputPastTheReaderLimitLosesTheMarker) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  auto got = answer(host, "ssh_systemctl_action", Json{{"unit", "big.flood.service"}, {"action", "status"}});
  // A refusal would be a string here, and looking up a key in a string throws, so the kind is
  // checked first.
  ASSERT_TRUE(got.is_object()) << got;
  EXPECT_EQ(got["exit_code"], 1);
  EXPECT_EQ(got["success"], false);
  EXPECT_EQ(got["used_sudo"], false);
  std::string out = got["stdout"].get<std::string>();
  EXPECT_FALSE(out.empty());
  // The length that survives is left open; only the content is fixed. Any leftover of a marker or
  // other text among the f's would fail.
  EXPECT_EQ(out, std::string(out.size(), 'f'));
}

TEST(ServiceCommands, ArgumentChecksComeFirstAndInOrder) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  host.clear_calls();
  // The second case has two faults, the action "enable" and the space in "bad unit"; the answer
  // names the action, so that check runs first. Length is counted in bytes: 257 is one too many,
  // and 256 passes further down.
  const std::pair<std::string, Json> systemctl_cases[] = {
      {"ERR:invalid action: Stop", Json{{"unit", "nginx.service"}, {"action", "Stop"}}},
      {"ERR:invalid action: enable", Json{{"unit", "bad unit"}, {"action", "enable"}}},
      {"ERR:invalid unit name", Json{{"unit", ""}, {"action", "start"}}},
      {"ERR:invalid unit name", Json{{"unit", std::string(257, 'u')}, {"action", "start"}}},
      {"ERR:invalid unit name", Json{{"unit", "a;b"}, {"action", "start"}}},
      {"ERR:invalid unit name", Json{{"unit", "caf\xC3\xA9.service"}, {"action", "start"}}},
  };
  for (const auto& [want, args] : systemctl_cases) EXPECT_EQ(answer(host, "ssh_systemctl_action", args), Json(want));
  // To kill, 0 means the caller's own process group and a negative number another group, which is
  // why more than PID 1 is refused. PID 0 with the signal "bogus" shows that the PID is checked
  // before the signal.
  const std::pair<std::string, Json> kill_cases[] = {
      {"ERR:refusing to signal PID <= 1", Json{{"pid", 1}}},
      {"ERR:refusing to signal PID <= 1", Json{{"pid", 0}, {"signal", "bogus"}}},
      {"ERR:refusing to signal PID <= 1", Json{{"pid", -5}}},
      {"ERR:invalid signal: term", Json{{"pid", 2}, {"signal", "term"}}},
      {"ERR:invalid signal: USR1", Json{{"pid", 4242}, {"signal", "USR1"}}},
  };
  for (const auto& [want, args] : kill_cases) EXPECT_EQ(answer(host, "ssh_kill_process", args), Json(want));
  EXPECT_EQ(host.calls(), "");
  // A 256-byte name is accepted and reaches the tool whole.
  std::string longest(256, 'u');
  EXPECT_EQ(answer(host, "ssh_systemctl_action", Json{{"unit", longest}, {"action", "status"}}),
            result(false, 3, saved_status(), false));
  EXPECT_EQ(host.calls(), "systemctl [status] [--] [" + longest + "]\n");
}

TEST(ServiceCommands, ArgumentTypesAreTheDispatchersToRefuse) {
  AdminHost host;
  // The number sent as the string "12" is not converted. Only the start of the message is compared
  // here, which leaves the wording of the reason free.
  auto r = host.app.call("ssh_kill_process", Json{{"sessionId", AdminHost::kSession}, {"pid", "12"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `pid` for command `ssh_kill_process`: ")) << r.error();
  r = host.app.call("ssh_systemctl_action", Json{{"sessionId", AdminHost::kSession}, {"action", "start"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid args `unit` for command `ssh_systemctl_action`: ")) << r.error();
}

bool process_gone(pid_t pid) {
  // Gone, or a zombie waiting for a parent that is not ours.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself hold spaces or a ")", so the search runs
  // from the end. In "4242 (sleep) Z 1" the last ")" is at index 11 and the state letter at 13.
  auto close = line.rfind(')');
  // A process that vanishes between opening and reading leaves an empty line, which counts as not
  // gone yet; the caller's next try then fails to open the file.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ServiceCommands, KillSignalsTheUsersOwnProcess) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  // The null entry leaves the signal out of the arguments, which exercises the default. INT would
  // not serve here, since a shell without job control starts background commands with it ignored.
  for (Json signal : {Json(nullptr), Json("HUP"), Json("KILL")}) {
    // The redirections keep the sleep from holding the command's output open, and the PID is the
    // only text printed.
    auto started = host.run("sleep 600 >/dev/null 2>&1 & echo $!");
    ASSERT_TRUE(started) << started.error();
    pid_t pid = std::stoi(*started);
    host.clear_calls();
    Json args{{"pid", pid}};
    if (!signal.is_null()) args["signal"] = signal;
    EXPECT_EQ(answer(host, "ssh_kill_process", args), result(true, 0, "", false)) << signal;
    EXPECT_EQ(host.calls(), "");
    bool gone = false;
    // Success only means that the signal was sent, so the end of the process is polled for, at
    // most 1000 times 20 ms, about 20 seconds.
    for (int i = 0; i < 1000 && !gone; ++i) {
      gone = process_gone(pid);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "pid " << pid << " survived " << signal;
  }
}

TEST(ServiceCommands, KillOfAnotherUsersProcessRetriesOnceBehindSudo) {
  AdminHost host;
  ASSERT_TRUE(host.connected());
  Daemon other({"/bin/sleep", "600"}, "/dev/null");  // this test's own, so not the test user's
  const std::string pid = std::to_string(other.pid());
  // No signal, a null one and a named one: the words that reach the host show which was sent.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"pid", other.pid()}}, "-TERM"},
      {Json{{"pid", other.pid()}, {"signal", nullptr}}, "-TERM"},
      {Json{{"pid", other.pid()}, {"signal", "KILL"}}, "-KILL"},
      {Json{{"pid", other.pid()}, {"signal", "INT"}}, "-INT"},
  };
  for (const auto& [args, flag] : cases) {
    host.clear_calls();
    auto got = answer(host, "ssh_kill_process", args);
    ASSERT_TRUE(got.is_object()) << got;
    EXPECT_EQ(got["success"], false);
    EXPECT_EQ(got["exit_code"], 1);
    EXPECT_EQ(got["used_sudo"], true);
    EXPECT_EQ(got["stderr"], "");
    EXPECT_NE(got["stdout"].get<std::string>().find("not permitted"), std::string::npos) << got;
    // The stand-in sudo runs the real kill as the test user, which fails again: no third attempt.
    EXPECT_EQ(host.calls(), "sudo [-n] [kill] [" + flag + "] [" + pid + "]\n") << args;
  }
  int status = 0;
  // With WNOHANG, 0 means that the child exists and has not changed state. Had any of the signals
  // got through, the call would return its PID instead.
  EXPECT_EQ(::waitpid(other.pid(), &status, WNOHANG), 0) << "the process was signalled";
}

// The same unknown session gives two different errors: with a valid action the session is named,
// with the action "x" the action is. The argument checks therefore come before the session lookup.
TEST(ServiceCommands, UnknownSessionAfterTheChecks) {
  TestApp app;
  EXPECT_EQ(app.call("ssh_systemctl_action", Json{{"sessionId", "gone"}, {"unit", "a"}, {"action", "start"}}).error(),
            "Session not connected");
  EXPECT_EQ(app.call("ssh_systemctl_action", Json{{"sessionId", "gone"}, {"unit", "a"}, {"action", "x"}}).error(),
            "invalid action: x");
  EXPECT_EQ(app.call("ssh_kill_process", Json{{"sessionId", "gone"}, {"pid", 99}}).error(), "Session not connected");
}

}  // namespace
}  // namespace tessaline::test
