/*
 * Table-driven checks of the text helpers around running docker through a shell: wrapping a
 * command, splitting its reply into status and output, quoting, checking names and building a sudo
 * retry. Strings go in and the answers are compared, so no docker is started here. The helpers
 * depend on shared conventions: the wrapper prints the marker that the parser looks for, and the
 * shell-line retry needs its argument in single quotes.
 */
#include "docker/docker_runner.hpp"

#include <gtest/gtest.h>

namespace tessaline::docker {
namespace {

TEST(DockerExitMarker, StatusAndOutputTable) {
  struct Case {
    std::string text;
    std::int32_t code;
    std::string output;
  };
  // The last marker counts, so output that happens to contain the marker text does not set the
  // status: 5 followed by 7 gives 7. A missing, non-numeric or out-of-range number gives 1, as
  // 2147483648 does, one above the int32 maximum. Newlines before the marker are dropped, but a
  // carriage return stays.
  const Case cases[] = {
      {"abc\n__DOCK_EXIT:0\n", 0, "abc"},
      {"abc__DOCK_EXIT:0\n", 0, "abc"},
      {"out\n__DOCK_EXIT:  42  more\n", 42, "out"},
      {"out\n__DOCK_EXIT:", 1, "out"},
      {"out\n__DOCK_EXIT:x1\n", 1, "out"},
      {"out\n__DOCK_EXIT:99999999999\n", 1, "out"},
      {"out\n__DOCK_EXIT:-3\n", -3, "out"},
      {"out\n__DOCK_EXIT:+0\n", 0, "out"},
      {"out\n__DOCK_EXIT:2147483647\n", 2147483647, "out"},
      {"out\n__DOCK_EXIT:-2147483648\n", -2147483648, "out"},
      {"out\n__DOCK_EXIT:2147483648\n", 1, "out"},
      {"a __DOCK_EXIT:5 b\n__DOCK_EXIT:7\n", 7, "a __DOCK_EXIT:5 b"},
      {"no marker at all\n\n", 1, "no marker at all"},
      {"a\r\n\n\n__DOCK_EXIT:0\n", 0, "a\r"},
      {"", 1, ""},
  };
  for (const auto& c : cases) {
    DockerExit e = parse_docker_exit(c.text);
    EXPECT_EQ(e.code, c.code) << c.text;
    EXPECT_EQ(e.output, c.output) << c.text;
  }
}

TEST(DockerWords, QuotingKeepsEveryCharacter) {
  // Nothing can be escaped inside single quotes, so a quote closes the string, is added in double
  // quotes, and the string reopens. Empty input still yields a pair of quotes, or the argument
  // would vanish from the command line.
  const std::pair<std::string, std::string> cases[] = {
      {"it's", "'it'\"'\"'s'"},     {"", "''"}, {"a b\nc$(x)`y`\\", "'a b\nc$(x)`y`\\'"}, {"''", "''\"'\"''\"'\"''"},
      {"h\xC3\xA9", "'h\xC3\xA9'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shell_single_quote(in), want) << in;
  // The echo must follow directly, because $? holds the status of the last command run.
  EXPECT_EQ(wrap_docker_command("docker ps"), "docker ps\necho __DOCK_EXIT:$?");
}

TEST(DockerWords, NameRule) {
  // The longest accepted name is 512 bytes; the row with one more is refused.
  const std::string at_limit(512, 'a');
  const std::pair<std::string, bool> cases[] = {
      {"web-1", true},
      {"team/app:latest", true},
      {"app@sha256:0123456789abcdef", true},
      {"a.b_c", true},
      {at_limit, true},
      {at_limit + "a", false},
      {"", false},
      {"my app", false},
      {"a;b", false},
      {"it's", false},
      {"a\nb", false},
      {"caf\xC3\xA9", false},
      {"$x", false},
      {"a\\b", false},
      {"`id`", false},
      // Read as an option by the Docker client.
      {"-x", false},
      {"--help", false},
      {"x-", true},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_valid_docker_name(name), ok) << name;
}

TEST(DockerSudoRetry, RefusalTextsAndRetryLines) {
  // Matching ignores case and accepts a phrase within a longer text. An error reported by a daemon
  // that did answer is no refusal.
  const std::pair<std::string, bool> cases[] = {
      {"Got PERMISSION Denied while trying to connect", true},
      {"Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?", true},
      {"Get \"http://x\": dial unix /var/run/docker.sock: connect: no such file", true},
      {"/var/run/docker.sock: connect: permission", true},
      // The Kelvin sign lowers to k.
      {"cannot connect to the doc\xE2\x84\xAA"
       "er daemon",
       true},
      {"Error response from daemon: No such container: web", false},
      {"", false},
  };
  for (const auto& [text, hit] : cases) EXPECT_EQ(is_docker_socket_refusal(text), hit) << text;
  EXPECT_EQ(sudo_retry_line("docker ps 2>&1", SudoForm::SimpleCommand), "sudo -n docker ps 2>&1");
  // A sudo prefix would cover just the first command of a compound line, so the whole line goes to
  // one sh. The outer 2>&1 also catches what sudo itself prints.
  EXPECT_EQ(sudo_retry_line("{ a; } || b; $C ls 2>&1", SudoForm::ShellLine),
            "sudo -n sh -c '{ a; } || b; $C ls 2>&1' 2>&1");
}

}  // namespace
}  // namespace tessaline::docker
