// Shared pieces of the SSH tests: running coroutines on a TestApp, a handshake with a fresh host-key
// handler, and reading a channel to its end.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ssh_manager/client_config.hpp"
#include "ssh_manager/connection_worker.hpp"
#include "ssh_manager/host_key_check.hpp"
#include "ssh_manager/private_keys.hpp"
#include "ssh_manager/session_teardown.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/tcp_connect.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::test {

using namespace std::chrono_literals;

inline asio::awaitable<ssh::SshResult<std::shared_ptr<ssh::SshConnection>>> handshake_fd(
    int fd, std::uint16_t port, std::chrono::milliseconds limit = 15s) {
  co_return co_await ssh::SshConnection::connect(fd, ssh::ssh_client_config(), "127.0.0.1", port, limit);
}

// Descriptors the test process holds right now.
inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Direct TCP and handshake; fails the test on the way.
inline asio::awaitable<std::shared_ptr<ssh::SshConnection>> connect_direct(std::uint16_t port) {
  auto fd = co_await ssh::open_direct_route("127.0.0.1", port);
  EXPECT_TRUE(fd.has_value()) << (fd ? "" : fd.error());
  if (!fd) co_return nullptr;
  auto conn = co_await handshake_fd(*fd, port);
  EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().text);
  if (!conn) co_return nullptr;
  co_return *conn;
}

struct ExecResult {
  std::string out;
  std::string err;
  std::optional<int> status;
};

inline asio::awaitable<ExecResult> exec(ssh::SshConnection& conn, std::string command) {
  ExecResult r;
  auto ch = co_await conn.open_session();
  EXPECT_TRUE(ch.has_value()) << (ch ? "" : ch.error().text);
  if (!ch) co_return r;
  auto req = co_await (*ch)->request_exec(command);
  EXPECT_TRUE(req.has_value()) << (req ? "" : req.error().text);
  for (;;) {
    auto chunk = co_await (*ch)->read();
    if (!chunk) break;
    (chunk->is_stderr ? r.err : r.out).append(chunk->data.begin(), chunk->data.end());
  }
  r.status = co_await (*ch)->exit_status();
  co_return r;
}

}  // namespace tessaline::test

namespace tessaline::test {

// Waits until an event of that name has been recorded (the nth, counting from 0); returns its payload.
inline std::optional<Json> wait_for_event(RecordingEvents& events, const std::string& name,
                                          std::chrono::milliseconds limit = 20s, std::size_t nth = 0) {
  std::optional<std::string> payload;
  auto recorded = [&](const RecordingEvents::Events& list) {
    std::size_t seen = 0;
    for (const auto& [n, p] : list) {
      if (n == name && seen++ == nth) {
        payload = p;
        return true;
      }
    }
    return false;
  };
  if (!events.wait_until(recorded, limit)) return std::nullopt;
  return Json::parse(*payload);
}

inline std::vector<std::string> log_lines(const RecordingEvents::Events& events, const std::string& session_id) {
  std::vector<std::string> out;
  for (const auto& [n, p] : events) {
    if (n == "session-log-" + session_id) out.push_back(Json::parse(p)["msg"].get<std::string>());
  }
  return out;
}

inline std::vector<std::string> log_lines(RecordingEvents& events, const std::string& session_id) {
  return log_lines(events.snapshot(), session_id);
}

inline std::size_t count_events(RecordingEvents& events, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : events.snapshot()) n += e.first == name;
  return n;
}

}  // namespace tessaline::test

namespace tessaline::test {

// The connection registered under the session id; null when there is none.
inline std::shared_ptr<ssh::SshConnection> registered_connection(TestApp& app, const std::string& id) {
  auto state = app.app.state<ssh::SshState>();
  return app.run([state, id]() -> asio::awaitable<std::shared_ptr<ssh::SshConnection>> {
    auto m = co_await state->sessions->lock();
    auto it = m->find(id);
    co_return it == m->end() ? nullptr : it->second;
  }());
}

// Tears the given sessions down and checks that their connections (and jump-host connections)
// are gone with them: nothing else may keep a connection of an ended session alive.
inline void end_sessions(TestApp& app, const std::vector<std::string>& ids, std::chrono::milliseconds limit = 20s) {
  auto state = app.app.state<ssh::SshState>();
  App* the_app = &app.app;
  auto held = app.run([state, ids, the_app]() -> asio::awaitable<std::vector<std::weak_ptr<ssh::SshConnection>>> {
    std::vector<std::weak_ptr<ssh::SshConnection>> out;
    for (const auto& id : ids) {
      {
        auto m = co_await state->sessions->lock();
        if (auto it = m->find(id); it != m->end()) out.push_back(it->second);
      }
      {
        auto m = co_await state->jump_handles->lock();
        if (auto it = m->find(id); it != m->end()) out.push_back(it->second);
      }
      co_await ssh::teardown_session(*the_app, *state, id);
    }
    co_return out;
  }());
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto gone = [&] { return std::all_of(held.begin(), held.end(), [](auto& w) { return w.expired(); }); };
  while (!gone() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone()) << "a connection outlived its session";
}

}  // namespace tessaline::test
