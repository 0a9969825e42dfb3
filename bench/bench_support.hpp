// Shared pieces of the benchmarks that race OpenSSH's ssh on the same loopback sshd.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// The middle and the two ends of a set of ratios from rounds of one interleaved run.
struct Spread {
  double median = 0, low = 0, high = 0;
};

inline Spread spread_of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

// "median 1.23 (1.10-1.41)"
inline std::string spread_text(const Spread& s) {
  char text[96];
  std::snprintf(text, sizeof text, "median %.2f (%.2f-%.2f)", s.median, s.low, s.high);
  return text;
}

}  // namespace tessaline::bench
