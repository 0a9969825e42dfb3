// Folder mirroring against rsync over OpenSSH's ssh to the same loopback sshd: the initial scan
// and sync of a tree of 10,000 small files into an empty remote folder (until the mirror watches)
// against `rsync -a`, and the scan alone (a dry run) of an unchanged tree of 100,000 files against
// `rsync -a -n`. Each timed once on the wall clock; rsync's times include its connection setup,
// ours run over a session that is already connected.
//
//   bench_mirror [sync-files] [scan-files]
//
// Starts its own sshd on 127.0.0.1 and needs root for the test user, like the SSH tests.

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench_session.hpp"
#include "bench_support.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"

namespace {

using namespace tessaline;
using namespace tessaline::test;
using Clock = bench::BenchClock;
using bench::chown_tree;
using bench::kSmallFileBytes;
using bench::seconds_since;

constexpr const char* kSessionId = "session-mirror-bench";

// Waits for the mirror's update in that state (or "error"). Each wake looks only at the events
// that came since the last one, so waiting costs nothing next to the mirror's own work.
bool wait_state(RecordingEvents& events, const std::string& id, const std::string& state) {
  std::size_t checked = 0;
  const std::string name = std::string("mirror-update-") + kSessionId;
  return events.wait_until(
      [&](const RecordingEvents::Events& list) {
        for (; checked < list.size(); ++checked) {
          if (list[checked].first != name) continue;
          auto j = Json::parse(list[checked].second);
          if (j["id"] == id && (j["state"] == state || j["state"] == "error")) return true;
        }
        return false;
      },
      std::chrono::minutes(30));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t sync_files = argc > 1 ? std::stoul(argv[1]) : 10000;
  const std::size_t scan_files = argc > 2 ? std::stoul(argv[2]) : 100000;
  SshdServer sshd;
  passwd* pw = ::getpwnam(sshd.user().c_str());
  if (!pw) return 1;
  auto work = make_temp_dir("mirror-bench");
  const fs::path remote = fs::path(pw->pw_dir) / ("mirror-bench-" + random_text(6));
  for (auto sub : {"ours", "rsync", "scan"}) fs::create_directories(remote / sub);
  const auto key_path = work / "id_ed25519";
  write_text(key_path, sshd.keys().ed25519, fs::perms(0600));
  bench::make_small_file_tree(work / "sync", sync_files);
  bench::make_small_file_tree(work / "scan", scan_files);
  // The unchanged tree: the same files with the same times on the server.
  if (run_program({"/bin/cp", "-a", (work / "scan").string() + "/.", (remote / "scan").string()}) != 0) return 1;
  chown_tree(remote, pw->pw_uid, pw->pw_gid);

  double ours_sync = 0, ours_scan = 0;
  std::size_t planned_on_scan = 0;
  {
    bench::QuietStdout quiet;
    TestApp app;
    if (!bench::open_quick_session(app, sshd, kSessionId)) return 1;

    Json spec{{"local", (work / "sync").string()}, {"remote", (remote / "ours").string()}};
    auto t0 = Clock::now();
    auto started = app.call("start_mirror", Json{{"sessionId", kSessionId}, {"spec", spec}});
    if (!started) return 1;
    const std::string id = Json::parse(*started).get<std::string>();
    if (!wait_state(app.events, id, "watching")) return 1;
    ours_sync = seconds_since(t0);
    (void)app.call("stop_mirror", Json{{"mirrorId", id}});

    Json scan{{"local", (work / "scan").string()}, {"remote", (remote / "scan").string()}};
    t0 = Clock::now();
    auto plan = app.call("mirror_dry_run", Json{{"sessionId", kSessionId}, {"spec", scan}});
    ours_scan = seconds_since(t0);
    if (!plan) {
      std::fprintf(stderr, "dry run failed: %s\n", plan.error().c_str());
      return 1;
    }
    planned_on_scan = Json::parse(*plan)["entries"].size();
  }

  auto rsync = [&](std::vector<std::string> extra, const fs::path& from, const fs::path& to) {
    auto ssh = bench::openssh_argv(work, key_path, sshd.port(), sshd.user(), "");
    // openssh_argv ends with the destination and the command; rsync adds its own.
    ssh.resize(ssh.size() - 2);
    std::string shell;
    for (const auto& a : ssh) shell += (shell.empty() ? "" : " ") + a;
    std::vector<std::string> argv{"/usr/bin/rsync", "-a"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-e", shell, from.string() + "/", sshd.user() + "@127.0.0.1:" + to.string() + "/"});
    auto t0 = Clock::now();
    int rc = run_program(argv);
    double s = seconds_since(t0);
    if (rc != 0) std::fprintf(stderr, "rsync failed (%d)\n", rc);
    return s;
  };
  const double rsync_sync = rsync({}, work / "sync", remote / "rsync");
  const double rsync_scan = rsync({"-n"}, work / "scan", remote / "scan");

  std::printf("mirror: initial sync of %zu files of %zu bytes, scan of %zu unchanged files (one run each)\n",
              sync_files, kSmallFileBytes, scan_files);
  std::printf("  %-28s tessaline %7.2f s   rsync -a    %7.2f s   ratio %.2f\n", "initial scan + sync", ours_sync,
              rsync_sync, rsync_sync > 0 ? ours_sync / rsync_sync : 0.0);
  std::printf("  %-28s tessaline %7.2f s   rsync -a -n %7.2f s   ratio %.2f   (%zu planned)\n",
              "scan of an unchanged tree", ours_scan, rsync_scan, rsync_scan > 0 ? ours_scan / rsync_scan : 0.0,
              planned_on_scan);
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove_all(remote, ec);
  return 0;
}
