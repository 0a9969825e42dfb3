// Folder mirroring against rsync over OpenSSH's ssh to the same loopback sshd: the initial scan
// and sync of trees of small files of random bytes into an empty remote folder (until the mirror
// watches) against `rsync -a`, at a tenth of the largest tree and at the largest, so that the time
// per file shows how the sync grows; and the scan alone (a dry run) of an unchanged tree against
// `rsync -a -n`. Each sync is also set against OpenSSH's own SFTP client (`sftp -C`, `put -r`),
// the peer that speaks the same protocol. The syncs run in rounds, ours and the two others in turn
// (which goes first rotates), and each ratio is given with its spread over the rounds; the others'
// times include their connection setup, ours run over a session that is already connected. Their
// ssh compresses as our sessions do.
//
//   bench_mirror [sync-files] [scan-files] [rounds]     (defaults 10000, 100000 and 3; 0 skips the scan)
//
// Starts its own sshd on 127.0.0.1 and needs root for the test user, like the SSH tests.

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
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
  const std::size_t rounds = argc > 3 ? std::max<std::size_t>(1, std::stoul(argv[3])) : 3;
  std::vector<std::size_t> sizes{std::max<std::size_t>(1, sync_files / 10), sync_files};
  SshdServer sshd;
  passwd* pw = ::getpwnam(sshd.user().c_str());
  if (!pw) return 1;
  auto work = make_temp_dir("mirror-bench");
  const fs::path remote = fs::path(pw->pw_dir) / ("mirror-bench-" + random_text(6));
  fs::create_directories(remote / "scan");
  const auto key_path = work / "id_ed25519";
  write_text(key_path, sshd.keys().ed25519, fs::perms(0600));
  for (auto n : sizes) bench::make_small_file_tree(work / ("sync-" + std::to_string(n)), n, true);
  if (scan_files > 0) {
    bench::make_small_file_tree(work / "scan", scan_files, true);
    // The unchanged tree: the same files with the same times on the server.
    if (run_program({"/bin/cp", "-a", (work / "scan").string() + "/.", (remote / "scan").string()}) != 0) return 1;
  }
  chown_tree(remote, pw->pw_uid, pw->pw_gid);

  // A new empty folder on the server for each sync, removed again once it is timed.
  auto fresh_remote = [&](const std::string& name) {
    const fs::path dir = remote / name;
    fs::create_directories(dir);
    (void)::chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
    return dir;
  };
  auto rsync = [&](std::vector<std::string> extra, const fs::path& from, const fs::path& to) {
    auto ssh = bench::openssh_argv(work, key_path, sshd.port(), sshd.user(), "");
    // openssh_argv ends with the destination and the command; rsync adds its own.
    ssh.resize(ssh.size() - 2);
    // Our sessions compress (zlib at its default level), so rsync's ssh does too: the same
    // settings on both sides of the ratio.
    ssh.insert(ssh.begin() + 1, "-C");
    std::string shell;
    for (const auto& a : ssh) shell += (shell.empty() ? "" : " ") + a;
    std::vector<std::string> argv{"/usr/bin/rsync", "-a"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-e", shell, from.string() + "/", sshd.user() + "@127.0.0.1:" + to.string() + "/"});
    auto t0 = Clock::now();
    int rc = run_program(argv);
    double s = seconds_since(t0);
    if (rc != 0) std::fprintf(stderr, "rsync failed (%d)\n", rc);
    return rc == 0 ? s : -1.0;
  };
  // OpenSSH's own SFTP client with the same compression: `put -r` of the tree, one file after
  // another, each with its writes in flight.
  auto sftp_put = [&](const fs::path& from, const fs::path& to) {
    auto ssh = bench::openssh_argv(work, key_path, sshd.port(), sshd.user(), "");
    const fs::path batch = work / "put-batch";
    write_text(batch, "put -r " + from.string() + " " + to.string() + "\n");
    std::vector<std::string> argv{"/usr/bin/sftp", "-C", "-q", "-b", batch.string(), "-P", std::to_string(sshd.port())};
    // ssh's options between the program and its "-p port destination command" tail.
    argv.insert(argv.end(), ssh.begin() + 1, ssh.end() - 4);
    argv.push_back(sshd.user() + "@127.0.0.1");
    auto t0 = Clock::now();
    int rc = run_program(argv);
    double s = seconds_since(t0);
    if (rc != 0) std::fprintf(stderr, "sftp failed (%d)\n", rc);
    return rc == 0 ? s : -1.0;
  };

  // The machine's load beside the figures: the ratio holds up under load, the times do not.
  double load_before[1] = {0};
  (void)::getloadavg(load_before, 1);
  std::map<std::size_t, std::vector<double>> ours_sync, rsync_sync, sftp_sync, ratios, sftp_ratios;
  double ours_scan = 0, rsync_scan = 0;
  double scan_part = 0;  // of our syncs, the time until the scan was done
  std::size_t planned_on_scan = 0;
  {
    bench::QuietStdout quiet;
    TestApp app;
    if (!bench::open_quick_session(app, sshd, kSessionId)) return 1;
    auto ours = [&](const fs::path& from, const fs::path& to) {
      Json spec{{"local", from.string()}, {"remote", to.string()}};
      auto t0 = Clock::now();
      auto started = app.call("start_mirror", Json{{"sessionId", kSessionId}, {"spec", spec}});
      if (!started) return -1.0;
      const std::string id = Json::parse(*started).get<std::string>();
      const bool syncing = wait_state(app.events, id, "initial-sync");
      scan_part += seconds_since(t0);
      const bool watching = syncing && wait_state(app.events, id, "watching");
      const double s = seconds_since(t0);
      (void)app.call("stop_mirror", Json{{"mirrorId", id}});
      return watching ? s : -1.0;
    };

    for (std::size_t round = 0; round < rounds; ++round) {
      for (auto n : sizes) {
        const fs::path from = work / ("sync-" + std::to_string(n));
        const std::string tag = std::to_string(n) + "-" + std::to_string(round);
        double a = 0, b = 0, c = 0;
        // The three take turns at going first.
        for (std::size_t turn = 0; turn < 3; ++turn) {
          // What the last run wrote reaches the disk first, so that none pays for another's
          // writing back.
          ::sync();
          switch ((turn + round) % 3) {
            case 0:
              a = ours(from, fresh_remote("ours-" + tag));
              break;
            case 1:
              b = rsync({}, from, fresh_remote("rsync-" + tag));
              break;
            default:
              c = sftp_put(from, fresh_remote("sftp-" + tag));
          }
        }
        if (a < 0 || b <= 0 || c <= 0) return std::fprintf(stderr, "a sync of %zu files failed\n", n), 1;
        ours_sync[n].push_back(a);
        rsync_sync[n].push_back(b);
        sftp_sync[n].push_back(c);
        ratios[n].push_back(a / b);
        sftp_ratios[n].push_back(a / c);
        std::error_code ec;
        for (const char* side : {"ours-", "rsync-", "sftp-"}) fs::remove_all(remote / (side + tag), ec);
      }
    }

    if (scan_files > 0) {
      Json scan{{"local", (work / "scan").string()}, {"remote", (remote / "scan").string()}};
      auto t0 = Clock::now();
      auto plan = app.call("mirror_dry_run", Json{{"sessionId", kSessionId}, {"spec", scan}});
      ours_scan = seconds_since(t0);
      if (!plan) {
        std::fprintf(stderr, "dry run failed: %s\n", plan.error().c_str());
        return 1;
      }
      planned_on_scan = Json::parse(*plan)["entries"].size();
    }
  }
  if (scan_files > 0) rsync_scan = rsync({"-n"}, work / "scan", remote / "scan");

  double load_after[1] = {0};
  (void)::getloadavg(load_after, 1);
  std::printf("mirror: initial scan + sync of random files of %zu bytes, %zu interleaved rounds (load %.1f -> %.1f)\n",
              kSmallFileBytes, rounds, load_before[0], load_after[0]);
  auto mid = [](const std::vector<double>& v) { return bench::spread_of(v).median; };
  for (auto n : sizes) {
    std::printf("  %6zu files  tessaline %7.2f s (%.3f ms/file)   rsync -a %7.2f s   time ratio %s\n", n,
                mid(ours_sync[n]), 1000 * mid(ours_sync[n]) / static_cast<double>(n), mid(rsync_sync[n]),
                bench::spread_text(bench::spread_of(ratios[n])).c_str());
    std::printf("  %6zu files  %*s sftp -C put -r %7.2f s   time ratio %s\n", n, 33, "", mid(sftp_sync[n]),
                bench::spread_text(bench::spread_of(sftp_ratios[n])).c_str());
  }
  double ours_total = 0;
  for (const auto& [n, times] : ours_sync)
    for (double t : times) ours_total += t;
  std::printf("  of our sync time, %.0f%% went to the scan before the transfers\n",
              ours_total > 0 ? 100 * scan_part / ours_total : 0.0);
  if (sizes.front() != sizes.back()) {
    const double small = mid(ours_sync[sizes.front()]) / static_cast<double>(sizes.front());
    const double large = mid(ours_sync[sizes.back()]) / static_cast<double>(sizes.back());
    std::printf("  growth: time per file at %zu files / at %zu files = %.2f (1.00 is linear)\n", sizes.back(),
                sizes.front(), small > 0 ? large / small : 0.0);
  }
  if (scan_files > 0) {
    std::printf("  scan of %zu unchanged files: tessaline %7.2f s   rsync -a -n %7.2f s   ratio %.2f   (%zu planned)\n",
                scan_files, ours_scan, rsync_scan, rsync_scan > 0 ? ours_scan / rsync_scan : 0.0, planned_on_scan);
  }
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove_all(remote, ec);
  return 0;
}
