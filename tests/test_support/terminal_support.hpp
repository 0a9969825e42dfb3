// Shared steps of the terminal, disconnect and watchdog tests: a quick connection to the loopback
// sshd through initiate_connection, and the decoded output of a terminal's events.
#pragma once

#include <dirent.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "lib/base64.hpp"
#include "ssh_manager/session_watchdog.hpp"
#include "test_support/ssh_test_support.hpp"

namespace tessaline::test {

inline std::string decode_base64_text(const std::string& b64) {
  auto bytes = decode_base64(b64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Everything the terminal has printed so far, in event order.
inline std::string terminal_text(RecordingEvents& events, const std::string& terminal_id) {
  std::string all;
  for (const auto& [name, payload] : events.snapshot()) {
    if (name == "terminal-output-" + terminal_id) all += decode_base64_text(Json::parse(payload).get<std::string>());
  }
  return all;
}

// Waits until the terminal has printed `needle`. The output is decoded once, as it arrives.
inline bool wait_for_text(RecordingEvents& events, const std::string& terminal_id, const std::string& needle,
                          std::chrono::milliseconds limit = 20s) {
  const std::string name = "terminal-output-" + terminal_id;
  std::size_t decoded = 0;
  std::string text;
  auto printed = [&](const RecordingEvents::Events& list) {
    // Only a match that reaches into the new output can be new.
    const std::size_t from = text.size() < needle.size() ? 0 : text.size() - needle.size() + 1;
    for (; decoded < list.size(); ++decoded) {
      if (list[decoded].first == name) text += decode_base64_text(Json::parse(list[decoded].second).get<std::string>());
    }
    return text.find(needle, from) != std::string::npos;
  };
  return events.wait_until(printed, limit);
}

// The server's login, for any server fixture of the tests (sshd, Dropbear); `port`, when given, is
// where the client connects instead (a relay in front).
template <class Server>
Json quick_auth(const Server& server, std::optional<std::uint16_t> port = std::nullopt) {
  return Json{{"host", "127.0.0.1"},
              {"port", port.value_or(server.port())},
              {"username", server.user()},
              {"password", server.password()}};
}

// Connects `session_id` with a password, accepts the host key and waits for the success event.
template <class Server>
::testing::AssertionResult connect_quick(TestApp& app, const Server& server, const std::string& session_id,
                                         std::optional<std::uint16_t> port = std::nullopt) {
  Json args{{"sessionId", session_id}, {"serverId", 0}, {"quickAuth", quick_auth(server, port)}};
  std::size_t nth = count_events(app.events, "connection-success-" + session_id);
  std::size_t prompts = count_events(app.events, "fingerprint-prompt-" + session_id);
  auto r = app.call("initiate_connection", args);
  if (!r) return ::testing::AssertionFailure() << r.error();
  // Quick connections have no known hosts: every connection asks.
  auto prompt = wait_for_event(app.events, "fingerprint-prompt-" + session_id, 20s, prompts);
  if (prompt) app.call("verify_fingerprint_response", Json{{"nonce", (*prompt)["nonce"]}, {"accepted", true}});
  if (!wait_for_event(app.events, "connection-success-" + session_id, 20s, nth))
    return ::testing::AssertionFailure() << "no connection-success for " << session_id;
  return ::testing::AssertionSuccess();
}

// Starts a watchdog for the session as it is registered now, with short ticks and probes, so a
// test sees a loss within seconds (the session's own watchdog probes every 30 s).
inline void spawn_fast_watchdog(TestApp& app, const std::string& id) {
  auto st = app.app.state<ssh::SshState>();
  std::uint64_t generation = app.run(
      [st, id]() -> asio::awaitable<std::uint64_t> { co_return (*co_await st->session_generations->lock())[id]; }());
  ssh::WatchdogTiming fast;
  fast.tick = 50ms;
  fast.probe_limit = 500ms;
  fast.primary_probe_every = 3;
  ssh::spawn_session_watchdog(ssh::WatchdogInputs{&app.app, id, generation, st, nullptr, fast});
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

inline Json write_args(const std::string& terminal_id, const std::string& text) {
  return Json{{"terminalId", terminal_id}, {"data", bytes_of(text)}};
}

// Direct children of a process, read from /proc.
inline std::vector<pid_t> child_pids(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  ::closedir(d);
  return out;
}

// Signals every process of the listener's connections. Each connection's sshd leads a process
// group of its own that also holds the child it forks after the login; once the leader is killed
// or stopped it forks no more.
inline std::vector<pid_t> signal_connections(pid_t listener, int sig) {
  std::vector<pid_t> leaders;
  for (pid_t c : child_pids(listener)) {
    pid_t group = ::getpgid(c);
    if (group == c) {
      ::kill(-group, sig);
    } else {
      ::kill(c, sig);
    }
    leaders.push_back(c);
  }
  return leaders;
}

// The listening sshd's process id, from its pid file.
inline pid_t sshd_listener_pid(const SshdServer& server) {
  std::ifstream in(server.dir() / "sshd.pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

}  // namespace tessaline::test
