// Transfers against OpenSSH's sftp on the same loopback sshd: download and upload of one 1 GiB
// file and of a tree of 10,000 small files, each timed once on the wall clock, and the ratios
// ours / OpenSSH's. OpenSSH's times include its connection setup (one `sftp -b` run each); ours
// run over a session that is already connected.
//
//   bench_sftp [large-file-MiB] [small-files]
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

// The same id opens the session and goes into every command sent over it, so all our transfers
// share one connection.
constexpr const char* kSessionId = "session-sftp-bench";

void write_pattern(const fs::path& p, std::size_t bytes) {
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  // The bytes run 7, 138, 13 and so on and repeat every 256, because 131 is odd. The block is a
  // multiple of 256 long, so the pattern carries on unbroken from one block to the next.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + 7) & 0xff);
  while (bytes > 0) {
    std::size_t n = std::min(bytes, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    bytes -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t large_mib = argc > 1 ? std::stoul(argv[1]) : 1024;
  const std::size_t small_files = argc > 2 ? std::stoul(argv[2]) : 10000;
  SshdServer sshd;
  // The entry lies in storage that getpwnam owns and a later passwd lookup may overwrite; its last
  // use here is the chown_tree call below.
  passwd* pw = ::getpwnam(sshd.user().c_str());
  if (!pw) return 1;
  auto work = make_temp_dir("sftp-bench");
  const fs::path remote = fs::path(pw->pw_dir) / ("sftp-bench-" + random_text(6));
  // Each side uploads into a directory of its own, so neither overwrites files the other has left.
  fs::create_directories(remote / "ours");
  fs::create_directories(remote / "openssh");
  fs::create_directories(work / "src");
  fs::create_directories(work / "ours");
  fs::create_directories(work / "openssh");
  const auto key_path = work / "id_ed25519";
  // OpenSSH refuses a private key that other users can read, hence the 0600.
  write_text(key_path, sshd.keys().ed25519, fs::perms(0600));
  // The shift turns MiB into bytes: 1024 << 20 is 1,073,741,824.
  write_pattern(work / "src/large.bin", large_mib << 20);
  bench::make_small_file_tree(work / "src/tree", small_files);
  // The download sources are copied in locally, so no download depends on an earlier upload.
  fs::copy(work / "src/large.bin", remote / "large.bin");
  fs::copy(work / "src/tree", remote / "tree", fs::copy_options::recursive);
  // This must follow everything created under remote: the transfers log in as the test user, who
  // has to read the sources and write into both upload directories.
  chown_tree(remote, pw->pw_uid, pw->pw_gid);

  struct Row {
    const char* label;
    double ours = 0, openssh = 0;
  };
  // Both halves fill these rows by index, so the order here must match the rows[0] to rows[3]
  // assignments for ours and for OpenSSH. The times start at 0.
  std::vector<Row> rows{{"download 1 large file"}, {"upload 1 large file"}, {"download tree"}, {"upload tree"}};
  {
    bench::QuietStdout quiet;
    TestApp app;
    if (!bench::open_quick_session(app, sshd, kSessionId)) return 1;
    Json sid = kSessionId;
    (void)app.call("sftp_list_dir", Json{{"sessionId", sid}, {"path", ""}});  // opens the client

    // Adds the session id to its own copy of the arguments and times the whole call. A failed call
    // still returns its time, so a figure counts only if stderr names no failure.
    auto timed = [&](const char* cmd, Json args) {
      args["sessionId"] = sid;
      auto t0 = Clock::now();
      auto r = app.call(cmd, std::move(args));
      double s = seconds_since(t0);
      if (!r) std::fprintf(stderr, "%s failed: %s\n", cmd, r.error().c_str());
      return s;
    };
    rows[0].ours = timed("sftp_download_file", Json{{"remotePath", (remote / "large.bin").string()},
                                                    {"localPath", (work / "ours/large.bin").string()}});
    rows[1].ours = timed("sftp_upload_file", Json{{"localPath", (work / "src/large.bin").string()},
                                                  {"remotePath", (remote / "ours/large.bin").string()}});
    rows[2].ours = timed("sftp_download_dir",
                         Json{{"remotePath", (remote / "tree").string()}, {"localPath", (work / "ours").string()}});
    rows[3].ours = timed("sftp_upload_dir",
                         Json{{"localPath", (work / "src/tree").string()}, {"remotePath", (remote / "ours").string()}});
  }
  // Every call rewrites the same batch file, so the batches must run one after another. The first
  // connection stores the host key in work/known_hosts, where later ones find it.
  auto sftp_batch = [&](const std::string& batch) {
    write_text(work / "batch", batch);
    // The options of bench::openssh_argv, in sftp's spelling (-P for the port, -b for the batch).
    std::vector<std::string> sftp{"/usr/bin/sftp",
                                  "-q",
                                  "-F",
                                  "/dev/null",
                                  "-o",
                                  "BatchMode=yes",
                                  "-o",
                                  "StrictHostKeyChecking=accept-new",
                                  "-o",
                                  "UserKnownHostsFile=" + (work / "known_hosts").string(),
                                  "-o",
                                  "IdentitiesOnly=yes",
                                  "-i",
                                  key_path.string(),
                                  "-P",
                                  std::to_string(sshd.port()),
                                  "-b",
                                  (work / "batch").string(),
                                  sshd.user() + "@127.0.0.1"};
    // The batch file and argument list are ready before the clock starts.
    auto t0 = Clock::now();
    // With -b, sftp stops at the first transfer that fails and exits non-zero, so rc covers the
    // transfer as well as the login.
    int rc = run_program(sftp);
    double s = seconds_since(t0);
    if (rc != 0) std::fprintf(stderr, "sftp batch failed: %s\n", batch.c_str());
    return s;
  };
  rows[0].openssh =
      sftp_batch("get " + (remote / "large.bin").string() + " " + (work / "openssh/large.bin").string() + "\n");
  rows[1].openssh =
      sftp_batch("put " + (work / "src/large.bin").string() + " " + (remote / "openssh/large.bin").string() + "\n");
  // The target directory exists already, so sftp puts the copy below it, as openssh/tree.
  rows[2].openssh = sftp_batch("get -r " + (remote / "tree").string() + " " + (work / "openssh").string() + "\n");
  rows[3].openssh = sftp_batch("put -r " + (work / "src/tree").string() + " " + (remote / "openssh").string() + "\n");

  std::printf("sftp transfers: large file %zu MiB, tree of %zu files of %zu bytes (one run each)\n", large_mib,
              small_files, kSmallFileBytes);
  // A ratio below 1 means ours was faster: 4 s against 5 s gives 0.80.
  for (const auto& r : rows)
    std::printf("  %-22s tessaline %7.2f s   sftp %7.2f s   ratio %.2f\n", r.label, r.ours, r.openssh,
                r.openssh > 0 ? r.ours / r.openssh : 0.0);
  std::fflush(stdout);
  // With an error code, remove_all reports a failed clean-up without throwing, and the exit status
  // stays 0. The remote directory lies in the user's home, outside work, so it needs its own
  // removal.
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::remove_all(remote, ec);
  return 0;
}
