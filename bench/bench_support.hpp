// Shared pieces of the benchmarks that race OpenSSH's ssh on the same loopback sshd.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaline::bench {

// The worker writes its session log to standard output; keep it out of the results.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};

// ssh with key authentication and no configuration of the user's: it learns the host key into
// its own file in `work` and runs `command` on the server.
inline std::vector<std::string> openssh_argv(const std::filesystem::path& work, const std::filesystem::path& key,
                                             int port, const std::string& user, const std::string& command) {
  return {"/usr/bin/ssh",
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
          key.string(),
          "-p",
          std::to_string(port),
          user + "@127.0.0.1",
          command};
}

}  // namespace tessaline::bench
