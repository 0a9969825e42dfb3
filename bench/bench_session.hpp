// What the benchmarks over the loopback sshd share: a tree of small files on disk, handing it to
// the server's user, and one quick-connect session of a TestApp.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::bench {

using BenchClock = std::chrono::steady_clock;

inline double seconds_since(BenchClock::time_point t0) {
  return std::chrono::duration<double>(BenchClock::now() - t0).count();
}

inline constexpr std::size_t kSmallFileBytes = 2048;

// `files` files of kSmallFileBytes, a hundred to a folder: all of one fixed pattern, or with
// `random_data` each of its own random bytes, which no compression or delta can shorten.
inline void make_small_file_tree(const std::filesystem::path& root, std::size_t files, bool random_data = false) {
  constexpr std::size_t kFilesPerFolder = 100;
  std::string block(kSmallFileBytes, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);
  std::mt19937_64 random(std::random_device{}());
  for (std::size_t i = 0; i < files; ++i) {
    auto dir = root / ("d" + std::to_string(i / kFilesPerFolder));
    if (i % kFilesPerFolder == 0) std::filesystem::create_directories(dir);
    if (random_data)
      for (auto& c : block) c = static_cast<char>(random());
    std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary) << block;
  }
}

inline void chown_tree(const std::filesystem::path& root, uid_t uid, gid_t gid) {
  (void)::chown(root.c_str(), uid, gid);
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) (void)::lchown(e.path().c_str(), uid, gid);
}

// The payload of the first event of that name.
inline std::optional<Json> first_event(test::RecordingEvents& events, const std::string& name) {
  std::optional<Json> found;
  auto seen = [&](const test::RecordingEvents::Events& list) {
    for (const auto& [n, p] : list) {
      if (n == name) {
        found = Json::parse(p);
        return true;
      }
    }
    return false;
  };
  events.wait_until(seen, std::chrono::seconds(30));
  return found;
}

// A new profile, then session `session_id` to the sshd by quick connect with its ed25519 key, the
// host key accepted; false when the session does not come up.
inline bool open_quick_session(test::TestApp& app, test::SshdServer& sshd, const std::string& session_id) {
  (void)app.call("create_profile", Json{{"name", "bench"}, {"password", "bench-profile-pass"}});
  Json quick{
      {"host", "127.0.0.1"}, {"port", sshd.port()}, {"username", sshd.user()}, {"private_key", sshd.keys().ed25519}};
  (void)app.call("initiate_connection", Json{{"sessionId", session_id}, {"serverId", 0}, {"quickAuth", quick}});
  auto prompt = first_event(app.events, "fingerprint-prompt-" + session_id);
  if (!prompt) return false;
  (void)app.call("verify_fingerprint_response", Json{{"nonce", (*prompt)["nonce"]}, {"accepted", true}});
  return first_event(app.events, "connection-success-" + session_id).has_value();
}

}  // namespace tessaline::bench
