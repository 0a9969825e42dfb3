// The Docker commands against the loopback sshd, with the fake docker, docker-compose and sudo of
// tests/fixtures/docker_tools first on the test user's PATH: every call that reaches the host is
// in the tools' log, so each test checks the exact argument words the host received.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "docker/docker.hpp"
#include "docker/docker_log_streams.hpp"
#include "docker/docker_runner.hpp"
#include "test_support/terminal_support.hpp"

namespace tessaline::test {
namespace {

// The fixture tools copied into a folder of the test's own, so a test can take one away.
struct FakeDockerHost {
  FakeDockerHost() : root(make_temp_dir("docker-tools")), tools(root / "bin"), state(root / "state") {
    fs::copy(fs::path(TESSALINE_SOURCE_DIR) / "tests/fixtures/docker_tools", tools,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directories(state);
    // The test user writes the call log.
    fs::permissions(state, fs::perms::all);
  }
  ~FakeDockerHost() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Only PATH is set: sshd honours the first SetEnv line alone, so the tools find the state folder
  // beside their own.
  SshdOptions sshd_options() const {
    SshdOptions o;
    o.set_env = {"PATH=" + tools.string() + ":/usr/local/bin:/usr/bin:/bin"};
    return o;
  }
  void reset() {
    for (const auto& e : fs::directory_iterator(state)) fs::remove_all(e.path());
  }
  void flag(const std::string& name, const std::string& text = "") { write_text(state / name, text, fs::perms(0666)); }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(read_text(state / "calls.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  fs::path root, tools, state;
};

// The words of one call as the fake tools log them.
std::string call(const std::string& tool, const std::vector<std::string>& words) {
  std::string line = tool;
  for (const auto& w : words) line += " [" + w + "]";
  return line;
}
std::string docker_call(const std::vector<std::string>& words) { return call("docker", words); }
std::string sudo_docker_call(const std::vector<std::string>& words) { return call("sudo>docker", words); }

const std::string kPsFormat = "{{.ID}}|{{.Image}}|{{.Names}}|{{.Status}}|{{.State}}|{{.Ports}}";
const std::string kStatsFormat = "{{.Name}}|{{.CPUPerc}}|{{.MemUsage}}|{{.MemPerc}}|{{.NetIO}}|{{.BlockIO}}|{{.PIDs}}";

class DockerOnHost : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    host_ = new FakeDockerHost();
    server_ = new SshdServer(host_->sshd_options());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete host_;
  }
  void SetUp() override {
    host_->reset();
    ASSERT_TRUE(connect_quick(app, *server_, kSession));
  }

  Json with_session(Json args) {
    args["sessionId"] = kSession;
    return args;
  }
  CommandResult call_cmd(const std::string& name, Json args) { return app.call(name, with_session(std::move(args))); }
  Json call_ok(const std::string& name, Json args) {
    auto r = call_cmd(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? Json::parse(*r) : Json();
  }

  std::expected<docker::DockerExit, std::string> exec(const std::string& line, std::uint64_t timeout = 20) {
    auto state = app.app.state<ssh::SshState>();
    return app.run(docker::docker_exec(*state, kSession, line, timeout));
  }

  std::vector<std::string> stream_ids() {
    auto streams = app.app.state<docker::DockerStreams>();
    return app.run([streams]() -> asio::awaitable<std::vector<std::string>> {
      auto m = co_await streams->streams->lock();
      std::vector<std::string> out;
      for (const auto& kv : *m) out.push_back(kv.first);
      co_return out;
    }());
  }
  // A stream announces its end before it removes its entry: waits for the map to empty.
  bool streams_become_empty() {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!stream_ids().empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  std::shared_ptr<docker::LogStream> stream_handle(const std::string& id) {
    auto streams = app.app.state<docker::DockerStreams>();
    return app.run([streams, id]() -> asio::awaitable<std::shared_ptr<docker::LogStream>> {
      auto m = co_await streams->streams->lock();
      auto it = m->find(id);
      co_return it == m->end() ? nullptr : it->second;
    }());
  }
  std::string stream_text(const std::string& id) {
    std::string all;
    for (const auto& [name, payload] : app.events.snapshot()) {
      if (name == "docker-logs-" + id) all += Json::parse(payload).get<std::string>();
    }
    return all;
  }

  static constexpr const char* kSession = "dock";
  static FakeDockerHost* host_;
  static SshdServer* server_;
  TestApp app;
};
FakeDockerHost* DockerOnHost::host_ = nullptr;
SshdServer* DockerOnHost::server_ = nullptr;

TEST_F(DockerOnHost, TheFakeToolsComeFirstOnTheSessionPath) {
  auto r = exec("command -v docker; command -v docker-compose; command -v sudo");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, 0);
  const std::string bin = host_->tools.string();
  EXPECT_EQ(r->output, bin + "/docker\n" + bin + "/docker-compose\n" + bin + "/sudo");
}

TEST_F(DockerOnHost, EveryCommandReachesTheHostWithItsExactWords) {
  const std::string compose = "/srv/my app/it's.yml";
  struct Case {
    std::string command;
    Json args;
    std::vector<std::string> calls;
    std::string field;       // "data" or "output"
    std::string text;        // the answer's text
    std::size_t fields = 0;  // of every line, split at "|", for the listings the page splits
  };
  const std::vector<Case> cases = {
      {"ssh_docker_containers",
       Json::object(),
       {docker_call({"ps", "-a", "--format", kPsFormat})},
       "data",
       read_text(host_->tools / "outputs/ps.txt"),
       6},
      {"ssh_docker_images_list",
       Json::object(),
       {docker_call({"images", "--format", "{{.Repository}}|{{.Tag}}|{{.ID}}|{{.Size}}|{{.CreatedSince}}"})},
       "data",
       read_text(host_->tools / "outputs/images.txt"),
       5},
      {"ssh_docker_volumes_list",
       Json::object(),
       {docker_call({"volume", "ls", "--format", "{{.Name}}|{{.Driver}}|{{.Mountpoint}}"})},
       "data",
       read_text(host_->tools / "outputs/volume-ls.txt"),
       3},
      {"ssh_docker_networks",
       Json::object(),
       {docker_call({"network", "ls", "--format", "{{.ID}}|{{.Name}}|{{.Driver}}|{{.Scope}}"})},
       "data",
       read_text(host_->tools / "outputs/network-ls.txt"),
       4},
      {"ssh_docker_stats",
       Json::object(),
       {docker_call({"stats", "--no-stream", "--format", kStatsFormat})},
       "data",
       read_text(host_->tools / "outputs/stats.txt")},
      {"ssh_docker_stats",
       Json{{"container", nullptr}},
       {docker_call({"stats", "--no-stream", "--format", kStatsFormat})},
       "data",
       read_text(host_->tools / "outputs/stats.txt")},
      {"ssh_docker_stats",
       Json{{"container", "web"}},
       {docker_call({"stats", "--no-stream", "--format", kStatsFormat, "web"})},
       "data",
       read_text(host_->tools / "outputs/stats.txt")},
      {"ssh_docker_logs",
       Json{{"container", "web"}, {"tail", 4294967295U}},
       {docker_call({"logs", "--tail", "50000", "--timestamps", "web"})},
       "data",
       read_text(host_->tools / "outputs/logs.txt")},
      {"ssh_docker_inspect",
       Json{{"kind", "container"}, {"name", "web"}},
       {docker_call({"container", "inspect", "web"})},
       "data",
       read_text(host_->tools / "outputs/container-inspect.txt")},
      {"ssh_docker_container_action",
       Json{{"container", "web"}, {"action", "restart"}},
       {docker_call({"restart", "web"})},
       "output",
       "web"},
      {"ssh_docker_prune",
       Json{{"scope", "system"}},
       {docker_call({"system", "prune", "-f"})},
       "output",
       read_text(host_->tools / "outputs/system-prune.txt")},
      {"ssh_docker_prune",
       Json{{"scope", "containers"}},
       {docker_call({"container", "prune", "-f"})},
       "output",
       read_text(host_->tools / "outputs/container-prune.txt")},
      {"ssh_docker_compose_list",
       Json::object(),
       {docker_call({"compose", "version"}), docker_call({"compose", "ls", "--all"})},
       "data",
       read_text(host_->tools / "outputs/compose-ls.txt")},
      {"ssh_docker_compose_services",
       Json{{"composeFile", compose}},
       {docker_call({"compose", "version"}),
        docker_call({"compose", "-f", compose, "ps", "--all", "--format", "json"})},
       "data",
       read_text(host_->tools / "outputs/compose-ps.txt")},
      {"ssh_docker_compose_per_container",
       Json::object(),
       {docker_call(
           {"ps", "-a", "--no-trunc", "--format",
            "{{.Names}}|{{.Label \"com.docker.compose.project\"}}|{{.Label "
            "\"com.docker.compose.project.config_files\"}}|{{.Label \"com.docker.compose.service\"}}|{{.State}}"})},
       "data",
       read_text(host_->tools / "outputs/ps-labels.txt"),
       5},
      {"ssh_docker_compose_action",
       Json{{"composeFile", compose}, {"action", "up"}, {"service", "web"}},
       {docker_call({"compose", "version"}), docker_call({"compose", "-f", compose, "up", "-d", "--no-deps", "web"})},
       "output",
       read_text(host_->tools / "outputs/compose-up.txt")},
      {"ssh_docker_compose_action",
       Json{{"composeFile", compose}, {"action", "stop"}, {"service", nullptr}},
       {docker_call({"compose", "version"}), docker_call({"compose", "-f", compose, "stop"})},
       "output",
       read_text(host_->tools / "outputs/compose-stop.txt")},
  };
  for (const auto& c : cases) {
    host_->reset();
    Json got = call_ok(c.command, c.args);
    EXPECT_EQ(host_->calls(), c.calls) << c.command << " " << c.args.dump();
    std::string want = c.text;
    while (!want.empty() && want.back() == '\n') want.pop_back();
    EXPECT_EQ(got, (Json{{"success", true}, {c.field, want}, {"used_sudo", false}})) << c.command;
    if (c.fields == 0) continue;
    std::istringstream lines(want);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(static_cast<std::size_t>(std::count(line.begin(), line.end(), '|')) + 1, c.fields)
          << c.command << ": " << line;
    }
  }
}

TEST_F(DockerOnHost, ARefusedSocketIsTriedOnceMoreThroughSudo) {
  host_->flag("deny_socket");
  Json got = call_ok("ssh_docker_containers", Json::object());
  const std::vector<std::string> words{"ps", "-a", "--format", kPsFormat};
  std::vector<std::string> sudo_words{"-n", "docker"};
  sudo_words.insert(sudo_words.end(), words.begin(), words.end());
  EXPECT_EQ(host_->calls(),
            (std::vector<std::string>{docker_call(words), call("sudo", sudo_words), sudo_docker_call(words)}));
  EXPECT_EQ(got["success"], true);
  EXPECT_EQ(got["used_sudo"], true);
  EXPECT_EQ(got["data"].get<std::string>() + "\n", read_text(host_->tools / "outputs/ps.txt"));

  // Compose lines run whole in a shell under sudo: the plugin check as well as the call.
  host_->reset();
  host_->flag("deny_socket");
  got = call_ok("ssh_docker_compose_action", Json{{"composeFile", "/srv/c.yml"}, {"action", "restart"}});
  auto calls = host_->calls();
  ASSERT_EQ(calls.size(), 5U) << ::testing::PrintToString(calls);
  EXPECT_EQ(calls[0], docker_call({"compose", "version"}));
  EXPECT_EQ(calls[1], docker_call({"compose", "-f", "/srv/c.yml", "restart"}));
  EXPECT_TRUE(calls[2].starts_with("sudo [-n] [sh] [-c] [{ docker compose version")) << calls[2];
  EXPECT_EQ(calls[3], sudo_docker_call({"compose", "version"}));
  EXPECT_EQ(calls[4], sudo_docker_call({"compose", "-f", "/srv/c.yml", "restart"}));
  EXPECT_EQ(got, (Json{{"success", true}, {"output", ""}, {"used_sudo", true}}));

  // sudo that wants a password: its message is the answer, and there is no third try.
  host_->reset();
  host_->flag("deny_socket");
  host_->flag("sudo_password");
  got = call_ok("ssh_docker_container_action", Json{{"container", "web"}, {"action", "stop"}});
  EXPECT_EQ(host_->calls(),
            (std::vector<std::string>{docker_call({"stop", "web"}), call("sudo", {"-n", "docker", "stop", "web"})}));
  EXPECT_EQ(got, (Json{{"success", false}, {"output", "sudo: a password is required"}, {"used_sudo", true}}));
}

TEST_F(DockerOnHost, WithoutSudoTheRefusalItselfIsTheAnswer) {
  // The host has no sudo at all: the retry's shell cannot find it.
  fs::rename(host_->tools / "sudo", host_->root / "sudo.away");
  struct Restore {
    ~Restore() { fs::rename(host_->root / "sudo.away", host_->tools / "sudo"); }
  } restore;
  const std::string refusal =
      "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock: Get "
      "\"http://%2Fvar%2Frun%2Fdocker.sock/v1.24/containers/json?all=1\": dial unix /var/run/docker.sock: connect: "
      "permission denied";
  host_->flag("deny_socket");
  Json got = call_ok("ssh_docker_containers", Json::object());
  EXPECT_EQ(got, (Json{{"success", false}, {"data", refusal}, {"used_sudo", false}}));
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{docker_call({"ps", "-a", "--format", kPsFormat})}));

  // A Compose line, retried whole in a shell under sudo, is answered the same way.
  host_->reset();
  host_->flag("deny_socket");
  got = call_ok("ssh_docker_compose_action", Json{{"composeFile", "/srv/c.yml"}, {"action", "restart"}});
  EXPECT_EQ(got["success"], false);
  EXPECT_EQ(got["used_sudo"], false);
  EXPECT_EQ(got["output"], refusal);
}

TEST_F(DockerOnHost, ASudoThatRanIsTheAnswerWhateverItsCommandExitedWith) {
  struct Case {
    const char* printed;
    const char* status;
  };
  // Under sudo the command itself prints and exits 127: only the shell's own one line about a
  // missing sudo would mean there was no sudo to run it.
  const Case cases[] = {
      {"docker-credential-pass: not found", "127"},
      {"first line\nsh: 1: sudo: not found", "127"},
      {"sudo: not found", "1"},
  };
  for (const auto& c : cases) {
    host_->reset();
    host_->flag("deny_socket");
    host_->flag("out.ps", std::string(c.printed) + "\n");
    host_->flag("exit.ps", c.status);
    Json got = call_ok("ssh_docker_containers", Json::object());
    EXPECT_EQ(got, (Json{{"success", false}, {"data", c.printed}, {"used_sudo", true}})) << c.printed;
  }
}

TEST_F(DockerOnHost, FailuresOnTheHostAreAnswersNotErrors) {
  // A missing container: Docker's message, no retry.
  Json got = call_ok("ssh_docker_container_action", Json{{"container", "ghost"}, {"action", "kill"}});
  EXPECT_EQ(got, (Json{{"success", false},
                       {"output", "Error response from daemon: No such container: ghost"},
                       {"used_sudo", false}}));
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{docker_call({"kill", "ghost"})}));

  // Success with the word "permission denied" in the output is not retried.
  host_->reset();
  host_->flag("out.ps", "permission denied (just a container name)\n");
  got = call_ok("ssh_docker_containers", Json::object());
  EXPECT_EQ(got,
            (Json{{"success", true}, {"data", "permission denied (just a container name)"}, {"used_sudo", false}}));
  EXPECT_EQ(host_->calls().size(), 1U);

  // No containers: an empty list.
  host_->reset();
  host_->flag("out.ps", "");
  EXPECT_EQ(call_ok("ssh_docker_containers", Json::object()),
            (Json{{"success", true}, {"data", ""}, {"used_sudo", false}}));

  // A file the viewer cannot read: head's message, and never through sudo.
  host_->reset();
  host_->flag("deny_socket");
  got = call_ok("ssh_docker_compose_view", Json{{"composeFile", (host_->root / "missing.yml").string()}});
  EXPECT_EQ(got["success"], false);
  EXPECT_EQ(got["used_sudo"], false);
  EXPECT_NE(got["data"].get<std::string>().find("No such file or directory"), std::string::npos) << got.dump();
  EXPECT_TRUE(host_->calls().empty());

  // An unknown session, after the argument checks.
  auto r = app.call("ssh_docker_inspect", Json{{"sessionId", "nobody"}, {"kind", "image"}, {"name", "web"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Session not connected");
  r = app.call("ssh_docker_inspect", Json{{"sessionId", "nobody"}, {"kind", "Image"}, {"name", "web"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid inspect kind");
}

TEST_F(DockerOnHost, TheComposeViewShowsTheFileAsItIs) {
  const fs::path file = host_->root / "it's compose.yml";
  write_text(file, "services:\n  web:\n    image: nginx\n\n\n");
  Json got = call_ok("ssh_docker_compose_view", Json{{"composeFile", file.string()}});
  EXPECT_EQ(got, (Json{{"success", true}, {"data", "services:\n  web:\n    image: nginx"}, {"used_sudo", false}}));
  // Cut at 512 KiB, inside a two-byte character.
  write_text(file, std::string(524'287, 'x') + "\xC3\xA9" + "rest");
  got = call_ok("ssh_docker_compose_view", Json{{"composeFile", file.string()}});
  EXPECT_EQ(got["data"], std::string(524'287, 'x') + "\xEF\xBF\xBD");
}

TEST_F(DockerOnHost, TheComposePrefixChoosesTheProgramUnderDashAndBash) {
  const std::string line =
      "{ docker compose version >/dev/null 2>&1 && CCMD='docker compose'; } || "
      "CCMD='docker-compose'; $CCMD ls --all 2>&1";
  for (const std::string shell : {"dash", "bash"}) {
    for (bool plugin : {true, false}) {
      host_->reset();
      if (!plugin) host_->flag("no_plugin");
      auto r = exec(shell + " -c " + docker::shell_single_quote(line));
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->code, 0) << shell;
      EXPECT_EQ(r->output + "\n", read_text(host_->tools / "outputs/compose-ls.txt")) << shell;
      const std::string chosen =
          plugin ? docker_call({"compose", "ls", "--all"}) : call("docker-compose", {"ls", "--all"});
      EXPECT_EQ(host_->calls(), (std::vector<std::string>{docker_call({"compose", "version"}), chosen}))
          << shell << (plugin ? " with the plugin" : " without it");
    }
  }
  // Neither program: the shell's message, and the list is not a success.
  host_->reset();
  host_->flag("no_plugin");
  fs::remove(host_->tools / "docker-compose");
  Json got = call_ok("ssh_docker_compose_list", Json::object());
  fs::create_symlink("docker", host_->tools / "docker-compose");
  EXPECT_EQ(got["success"], false);
  EXPECT_NE(got["data"].get<std::string>().find("docker-compose: not found"), std::string::npos) << got.dump();
}

TEST_F(DockerOnHost, HostileNamesRunNothing) {
  const fs::path canary = host_->state / "ran";
  const std::string touch = "touch " + canary.string();
  const std::vector<std::string> names = {
      "web'; " + touch + "; '",
      "$(" + touch + ")",
      "`" + touch + "`",
      "web;" + touch,
      "web\n" + touch,
      "-x",
      "--help",
      "web\\x2d",
      "web " + touch,
      "",
      std::string(513, 'a'),
      "caf\xC3\xA9",
      "web|" + touch,
      "web&&" + touch,
  };
  const std::vector<std::string> paths = {
      "/srv/$(" + touch + ").yml",
      "/srv/`" + touch + "`.yml",
      "/srv/a;" + touch,
      "/srv/a\n" + touch,
      "/srv/a|" + touch,
      "-f.yml",
      "",
      "/srv/a\\b.yml",
      "/srv/a&" + touch,
      "/srv/a>" + canary.string(),
  };
  struct Target {
    std::string command;
    std::function<Json(const std::string&)> args;
    std::string error;
  };
  const std::vector<Target> name_targets = {
      {"ssh_docker_stats",
       [](const std::string& n) {
         return Json{{"container", n}};
       },
       "invalid container name"},
      {"ssh_docker_logs",
       [](const std::string& n) {
         return Json{{"container", n}, {"tail", 10}};
       },
       "invalid container name"},
      {"ssh_docker_inspect",
       [](const std::string& n) {
         return Json{{"kind", "volume"}, {"name", n}};
       },
       "invalid name"},
      {"ssh_docker_container_action",
       [](const std::string& n) {
         return Json{{"container", n}, {"action", "start"}};
       },
       "invalid container name"},
      {"ssh_docker_compose_action",
       [](const std::string& n) {
         return Json{{"composeFile", "/srv/c.yml"}, {"action", "up"}, {"service", n}};
       },
       "invalid service name"},
      {"ssh_docker_logs_start",
       [](const std::string& n) {
         return Json{{"streamId", "s"}, {"container", n}, {"tail", 10}};
       },
       "invalid container name"},
      {"open_container_terminal",
       [](const std::string& n) {
         return Json{{"terminalId", "dock-term-9"}, {"container", n}, {"cols", 80}, {"rows", 24}, {"useSudo", true}};
       },
       "invalid container name"},
  };
  const std::vector<Target> path_targets = {
      {"ssh_docker_compose_services",
       [](const std::string& p) {
         return Json{{"composeFile", p}};
       },
       "invalid compose file path"},
      {"ssh_docker_compose_view",
       [](const std::string& p) {
         return Json{{"composeFile", p}};
       },
       "invalid compose file path"},
      {"ssh_docker_compose_action",
       [](const std::string& p) {
         return Json{{"composeFile", p}, {"action", "pull"}};
       },
       "invalid compose file path"},
  };
  auto run_all = [&](const std::vector<Target>& targets, const std::vector<std::string>& words) {
    for (const auto& t : targets) {
      for (const auto& w : words) {
        auto r = call_cmd(t.command, t.args(w));
        ASSERT_FALSE(r) << t.command << " ran with " << w;
        EXPECT_EQ(r.error(), t.error) << t.command << " " << w;
      }
    }
  };
  run_all(name_targets, names);
  run_all(path_targets, paths);
  EXPECT_TRUE(host_->calls().empty()) << ::testing::PrintToString(host_->calls());
  EXPECT_FALSE(fs::exists(canary));
  EXPECT_TRUE(stream_ids().empty());
  EXPECT_TRUE(app.run([s = app.app.state<ssh::SshState>()]() -> asio::awaitable<bool> {
    auto m = co_await s->terminal_inputs->lock();
    co_return m->empty();
  }()));

  // Quotes, spaces and non-ASCII letters in a Compose path are allowed, and arrive as one word.
  host_->reset();
  const std::string odd = "/srv/it's \"odd\" ~#=%\xC3\xA9/c.yml";
  call_ok("ssh_docker_compose_services", Json{{"composeFile", odd}});
  EXPECT_EQ(host_->calls().back(), docker_call({"compose", "-f", odd, "ps", "--all", "--format", "json"}));
}

TEST_F(DockerOnHost, ALogStreamDeliversSplitCharactersWholeAndEndsByItself) {
  fs::create_directories(host_->state / "follow.d");
  host_->flag("follow.d/1", "2024-05-02T10:00:00Z price 5 \xE2\x82");
  host_->flag("follow.d/2", "\xAC\n2024-05-02T10:00:01Z caf\xC3");
  host_->flag("follow.d/3", "\xA9 open\n");
  auto r = call_cmd("ssh_docker_logs_start", Json{{"streamId", "s-1"}, {"container", "web"}, {"tail", 100000}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");
  ASSERT_TRUE(wait_for_event(app.events, "docker-logs-closed-s-1"));
  EXPECT_EQ(stream_text("s-1"), "2024-05-02T10:00:00Z price 5 \xE2\x82\xAC\n2024-05-02T10:00:01Z caf\xC3\xA9 open\n");
  EXPECT_EQ(*wait_for_event(app.events, "docker-logs-closed-s-1"), Json::object());
  // The entry went with the stream.
  EXPECT_TRUE(streams_become_empty());
  // Nothing of the stream follows its end.
  auto events = app.events.snapshot();
  auto closed =
      std::find_if(events.begin(), events.end(), [](const auto& e) { return e.first == "docker-logs-closed-s-1"; });
  EXPECT_EQ(std::count_if(closed + 1, events.end(), [](const auto& e) { return e.first.ends_with("s-1"); }), 0);
  EXPECT_EQ(host_->calls(),
            (std::vector<std::string>{docker_call({"inspect", "--type=container", "web"}),
                                      docker_call({"logs", "-f", "--tail", "50000", "--timestamps", "web"})}));
}

TEST_F(DockerOnHost, ALogStreamBatchesLargeOutputWithinItsBound) {
  // 600 KiB of text in one go, then 600 KiB that is not text at all.
  constexpr std::size_t kBurst = 600 * 1024;
  constexpr std::size_t kMostPerEvent = docker::kDockerLogFlushBytes + docker::kDockerLogReadBytes;
  fs::create_directories(host_->state / "follow.d");
  host_->flag("follow.d/1", std::string(kBurst, 'x'));
  host_->flag("follow.d/2", std::string(kBurst, '\xFF'));
  ASSERT_TRUE(call_cmd("ssh_docker_logs_start", Json{{"streamId", "big"}, {"container", "web"}, {"tail", 0}}));
  ASSERT_TRUE(wait_for_event(app.events, "docker-logs-closed-big", 60s));
  std::size_t text_bytes = 0, replacements = 0;
  for (const auto& [name, payload] : app.events.snapshot()) {
    if (name != "docker-logs-big") continue;
    const std::string text = Json::parse(payload).get<std::string>();
    std::size_t x = std::count(text.begin(), text.end(), 'x');
    std::size_t r = (text.size() - x) / 3;
    // Each event carries at most what one threshold and one read hold.
    EXPECT_LE(x + r, kMostPerEvent);
    text_bytes += x;
    replacements += r;
  }
  EXPECT_EQ(text_bytes, kBurst);
  EXPECT_EQ(replacements, kBurst);
}

TEST_F(DockerOnHost, ALogStreamRunsThroughSudoWhenThePlainProbeFails) {
  // The probe cannot see the container, so the stream runs behind sudo; its messages are log text.
  auto r = call_cmd("ssh_docker_logs_start", Json{{"streamId", ""}, {"container", "ghost"}, {"tail", 0}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(wait_for_event(app.events, "docker-logs-closed-"));
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{
                                docker_call({"inspect", "--type=container", "ghost"}),
                                call("sudo", {"-n", "docker", "logs", "-f", "--tail", "0", "--timestamps", "ghost"}),
                                sudo_docker_call({"logs", "-f", "--tail", "0", "--timestamps", "ghost"})}));
  host_->reset();
  host_->flag("sudo_password");
  r = call_cmd("ssh_docker_logs_start", Json{{"streamId", "pw"}, {"container", "ghost"}, {"tail", 5}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(wait_for_event(app.events, "docker-logs-closed-pw"));
  EXPECT_EQ(stream_text("pw"), "sudo: a password is required\n");
  EXPECT_TRUE(streams_become_empty());
}

TEST_F(DockerOnHost, StoppingAndReusingStreamIdsLeavesNoStaleEntry) {
  host_->flag("follow_forever");
  ASSERT_TRUE(call_cmd("ssh_docker_logs_start", Json{{"streamId", "live"}, {"container", "web"}, {"tail", 1}}));
  ASSERT_TRUE(wait_for_event(app.events, "docker-logs-live"));
  auto first = stream_handle("live");
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->stopped);

  // A second start under the same id stops the first stream instead of orphaning it.
  ASSERT_TRUE(call_cmd("ssh_docker_logs_start", Json{{"streamId", "live"}, {"container", "web"}, {"tail", 1}}));
  auto second = stream_handle("live");
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->stopped);
  EXPECT_FALSE(second->stopped);

  EXPECT_EQ(app.call("ssh_docker_logs_stop", Json{{"streamId", "live"}}).value(), "null");
  EXPECT_TRUE(second->stopped);
  EXPECT_TRUE(stream_ids().empty());
  EXPECT_EQ(app.call("ssh_docker_logs_stop", Json{{"streamId", "never-started"}}).value(), "null");

  // A stream that ends at once still removes its own entry. Its end also shows that the stopped
  // streams, which started earlier, announced no end of their own.
  fs::remove(host_->state / "follow_forever");
  ASSERT_TRUE(call_cmd("ssh_docker_logs_start", Json{{"streamId", "quick"}, {"container", "web"}, {"tail", 1}}));
  ASSERT_TRUE(wait_for_event(app.events, "docker-logs-closed-quick"));
  EXPECT_TRUE(streams_become_empty());
  EXPECT_EQ(count_events(app.events, "docker-logs-closed-live"), 0U);
}

TEST_F(DockerOnHost, ALogStreamEndsWhenTheSessionGoes) {
  host_->flag("follow_forever");
  ASSERT_TRUE(call_cmd("ssh_docker_logs_start", Json{{"streamId", "gone"}, {"container", "web"}, {"tail", 1}}));
  ASSERT_TRUE(wait_for_event(app.events, "docker-logs-gone"));
  ASSERT_TRUE(app.call("disconnect_session", Json{{"sessionId", kSession}}));
  ASSERT_TRUE(wait_for_event(app.events, "docker-logs-closed-gone"));
  EXPECT_TRUE(streams_become_empty());
}

TEST_F(DockerOnHost, AContainerTerminalRoundTrip) {
  const std::string terminal = std::string(kSession) + "-term-c1";
  auto r = call_cmd(
      "open_container_terminal",
      Json{{"terminalId", terminal}, {"container", "shop-web-1"}, {"cols", 100}, {"rows", 30}, {"useSudo", false}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "null");
  ASSERT_TRUE(app.call("write_terminal_data", write_args(terminal, "echo round-$((40+2)); stty size\n")));
  EXPECT_TRUE(wait_for_text(app.events, terminal, "round-42"));
  EXPECT_TRUE(wait_for_text(app.events, terminal, "30 100"));
  ASSERT_TRUE(app.call("resize_terminal", Json{{"terminalId", terminal}, {"cols", 120}, {"rows", 40}}));
  // The shell waits for the new size to reach it, however the reader orders resize and input.
  ASSERT_TRUE(app.call(
      "write_terminal_data",
      write_args(terminal, "until [ \"$(stty size)\" = '40 120' ]; do sleep 0.1; done; echo re''sized; exit\n")));
  EXPECT_TRUE(wait_for_text(app.events, terminal, "resized"));
  ASSERT_TRUE(wait_for_event(app.events, "terminal-closed-" + terminal));
  const std::string probe(
      "if command -v bash >/dev/null 2>&1; then exec bash; elif command -v sh >/dev/null 2>&1; then exec sh; elif "
      "command -v ash >/dev/null 2>&1; then exec ash; else echo 'no shell found in container' && exit 1; fi");
  EXPECT_EQ(host_->calls(), (std::vector<std::string>{docker_call({"exec", "-it", "shop-web-1", "sh", "-c", probe})}));

  // Behind sudo, closed from the page.
  host_->reset();
  const std::string second = std::string(kSession) + "-term-c2";
  ASSERT_TRUE(
      call_cmd("open_container_terminal",
               Json{{"terminalId", second}, {"container", "web"}, {"cols", 80}, {"rows", 24}, {"useSudo", true}}));
  ASSERT_TRUE(app.call("write_terminal_data", write_args(second, "echo in-$((6*7))\n")));
  EXPECT_TRUE(wait_for_text(app.events, second, "in-42"));
  ASSERT_TRUE(app.call("close_terminal", Json{{"terminalId", second}}));
  ASSERT_TRUE(wait_for_event(app.events, "terminal-closed-" + second));
  EXPECT_EQ(count_events(app.events, "terminal-closed-" + second), 1U);
  EXPECT_EQ(host_->calls(),
            (std::vector<std::string>{call("sudo", {"-n", "docker", "exec", "-it", "web", "sh", "-c", probe}),
                                      sudo_docker_call({"exec", "-it", "web", "sh", "-c", probe})}));
}

}  // namespace
}  // namespace tessaline::test
