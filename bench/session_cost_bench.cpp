// What idle connected sessions cost, against OpenSSH's ssh on the same loopback sshd.
//
// Memory: for 1, 10 and 50 sessions, each with a terminal open at its prompt, the growth of our
// process's resident memory per session (connected through the command table, as the window does)
// against the resident memory of one `ssh -tt` process per session, in alternating runs.
// Wake-ups: 5 such sessions left idle for a window of seconds, counting the voluntary context
// switches of every thread of our process, against five idle `ssh -tt` processes (keep-alive at
// the same 20 s) over the same window, per session and second.
// Each of our runs is a process of its own (forked before any thread starts), so one run's memory
// never counts in the next.
//
//   bench_session_cost [rounds] [idle-seconds] [sessions...]    (defaults 2, 60 and 1 10 50)
//
// Starts its own sshd on 127.0.0.1 and needs root for the test user, like the SSH tests.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bench_app.hpp"
#include "bench_support.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"

using namespace tessaline;
using namespace tessaline::test;
using tessaline::bench::call;
using tessaline::bench::CountingEvents;
using namespace std::chrono_literals;

namespace {

// A field of /proc/<pid>/status in kB (VmRSS) or as a count (voluntary_ctxt_switches).
long status_field(const std::string& status_path, const std::string& field) {
  std::ifstream in(status_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

long rss_kb(pid_t pid) { return status_field("/proc/" + std::to_string(pid) + "/status", "VmRSS"); }

// Voluntary context switches of every thread of the process.
long wakeups(pid_t pid) {
  long n = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    n += status_field(dir + "/" + e->d_name + "/status", "voluntary_ctxt_switches");
  }
  ::closedir(d);
  return n;
}

// A run that could not take its figure (a growth may be below zero, so no sign can say it).
const double kFailed = std::nan("");

struct Setup {
  SshdServer* sshd;
  fs::path work;
  fs::path key;
};

// Our process's side: `sessions` sessions with a terminal each at its prompt. Then either the
// resident growth per session (kB), or, with `idle` > 0, the wake-ups over `idle` seconds.
double ours(const Setup& s, int sessions, int idle_seconds) {
  bench::QuietStdout quiet;
  Runtime runtime;
  CountingEvents sink;
  StubPlatform platform;
  App app(runtime, sink, platform, s.work / ("data-" + std::to_string(::getpid())),
          Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9"});
  // The runtime stops before the app goes, as the program's own shutdown does.
  struct StopFirst {
    Runtime& runtime;
    ~StopFirst() { runtime.stop(); }
  } stop_first{runtime};
  build_app(app);
  run_setup_step(app);
  // The program's own start (runtime, states) is not a session's cost: the baseline is taken once
  // the first session has come and gone.
  auto open_one = [&](const std::string& sid) {
    Json quick{{"host", "127.0.0.1"},
               {"port", s.sshd->port()},
               {"username", s.sshd->user()},
               {"private_key", s.sshd->keys().ed25519}};
    (void)call(app, "initiate_connection", Json{{"sessionId", sid}, {"serverId", 0}, {"quickAuth", quick}});
    auto prompt = sink.wait("fingerprint-prompt-" + sid, 0, 30s);
    if (!prompt) return false;
    (void)call(app, "verify_fingerprint_response", Json{{"nonce", Json::parse(*prompt)["nonce"]}, {"accepted", true}});
    if (!sink.wait("connection-success-" + sid, 0, 30s)) return false;
    const std::string term = sid + "-term-0";
    if (!call(app, "open_terminal", Json{{"sessionId", sid}, {"terminalId", term}, {"cols", 120}, {"rows", 40}}))
      return false;
    return sink.wait_more(term, 0, 30s);
  };
  if (!open_one("warm-up")) {
    std::fprintf(stderr, "warm-up session failed\n");
    return kFailed;
  }
  (void)call(app, "disconnect_session", Json{{"sessionId", "warm-up"}});
  std::this_thread::sleep_for(500ms);
  const long base = rss_kb(::getpid());
  for (int i = 0; i < sessions; ++i) {
    if (!open_one("session-" + std::to_string(i))) {
      std::fprintf(stderr, "session %d of %d failed\n", i, sessions);
      return kFailed;
    }
  }
  std::this_thread::sleep_for(1s);  // the prompts settle
  double figure = 0;
  if (idle_seconds == 0) {
    figure = static_cast<double>(rss_kb(::getpid()) - base) / sessions;
  } else {
    const long w0 = wakeups(::getpid());
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    figure = static_cast<double>(wakeups(::getpid()) - w0) / idle_seconds / sessions;
  }
  return figure;
}

// Runs ours() in a child process and reads its figure back.
double ours_in_child(const Setup& s, int sessions, int idle_seconds) {
  int p[2];
  if (::pipe(p) != 0) return kFailed;
  std::fflush(stdout);  // the child must not print what this process has buffered
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    const double v = ours(s, sessions, idle_seconds);
    const std::string text = std::to_string(v) + "\n";
    (void)!::write(p[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string text;
  char buf[64];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (text.empty()) std::fprintf(stderr, "our run ended without a figure (status %d)\n", st);
  return text.empty() ? kFailed : std::stod(text);
}

// `ssh -tt` processes with a shell each, kept at their prompt until the object goes.
class OpensshSessions {
 public:
  OpensshSessions(const Setup& s, int count) {
    auto argv = bench::openssh_argv(s.work, s.key, s.sshd->port(), s.sshd->user(), "");
    argv.pop_back();  // no command: a login shell
    argv.insert(argv.begin() + 1, {"-tt", "-o", "ServerAliveInterval=20"});
    for (int i = 0; i < count; ++i) {
      int in[2], out[2];
      if (::pipe(in) != 0 || ::pipe(out) != 0) return;
      pid_t pid = ::fork();
      if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        for (int fd : {in[0], in[1], out[0], out[1], null}) ::close(fd);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
      }
      ::close(in[0]);
      ::close(out[1]);
      procs_.push_back({pid, in[1], out[0]});
      // The first output is the shell's prompt (or the login banner before it).
      pollfd pf{out[0], POLLIN, 0};
      if (::poll(&pf, 1, 30'000) <= 0) return;
      char buf[4096];
      (void)!::read(out[0], buf, sizeof buf);
    }
    ok_ = static_cast<int>(procs_.size()) == count;
    std::this_thread::sleep_for(1s);
  }
  ~OpensshSessions() {
    for (auto& p : procs_) {
      ::close(p.in);
      ::kill(p.pid, SIGTERM);
      int st = 0;
      ::waitpid(p.pid, &st, 0);
      ::close(p.out);
    }
  }
  bool ok() const { return ok_; }
  double rss_kb_each() const {
    long sum = 0;
    for (auto& p : procs_) sum += rss_kb(p.pid);
    return static_cast<double>(sum) / static_cast<double>(procs_.size());
  }
  long wakeups() const {
    long sum = 0;
    for (auto& p : procs_) sum += ::wakeups(p.pid);
    return sum;
  }
  std::size_t size() const { return procs_.size(); }

 private:
  struct Proc {
    pid_t pid;
    int in;
    int out;
  };
  std::vector<Proc> procs_;
  bool ok_ = false;
};

std::pair<double, double> spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  SshdServer sshd;
  Setup s{&sshd, make_temp_dir("session-cost-bench"), {}};
  s.key = s.work / "id_ed25519";
  write_text(s.key, sshd.keys().ed25519, fs::perms(0600));
  // ssh learns the host key once, outside the figures.
  if (run_program(bench::openssh_argv(s.work, s.key, sshd.port(), sshd.user(), "true")) != 0) return 1;

  std::printf("resident memory per connected session with a terminal open (%d alternating rounds)\n", rounds);
  std::vector<int> sizes;
  for (int i = 3; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
  if (sizes.empty()) sizes = {1, 10, 50};
  for (int n : sizes) {
    std::vector<double> ours_kb, ssh_kb, ratio;
    for (int r = 0; r < rounds; ++r) {
      const double o = ours_in_child(s, n, 0);
      OpensshSessions peer(s, n);
      if (std::isnan(o) || !peer.ok()) {
        std::fprintf(stderr, "%d sessions: %s failed\n", n, std::isnan(o) ? "ours" : "ssh -tt");
        return 1;
      }
      const double p = peer.rss_kb_each();
      ours_kb.push_back(o);
      ssh_kb.push_back(p);
      ratio.push_back(o / p);
    }
    auto [omin, omax] = spread(ours_kb);
    auto [pmin, pmax] = spread(ssh_kb);
    auto [rmin, rmax] = spread(ratio);
    std::printf("  %2d sessions: tessaline %.0f-%.0f kB/session   ssh -tt %.0f-%.0f kB/process   ratio %.2f-%.2f\n", n,
                omin, omax, pmin, pmax, rmin, rmax);
  }

  std::printf("wake-ups per idle session and second, 5 sessions over %d s (%d rounds; both at once)\n", idle_seconds,
              rounds);
  std::vector<double> ours_w, ssh_w, ratio;
  for (int r = 0; r < rounds; ++r) {
    OpensshSessions peer(s, 5);
    if (!peer.ok()) return 1;
    // The peer's window runs while our child runs its own: the same seconds for both.
    const long w0 = peer.wakeups();
    const auto t0 = std::chrono::steady_clock::now();
    const double o = ours_in_child(s, 5, idle_seconds);
    const long w1 = peer.wakeups();
    if (std::isnan(o)) return 1;
    // The peer's span also covers our child's connecting before its window: idle all along, so
    // its count is taken per second of that whole span.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double p = static_cast<double>(w1 - w0) / elapsed / 5.0;
    ours_w.push_back(o);
    ssh_w.push_back(p);
    ratio.push_back(p > 0 ? o / p : 0);
  }
  auto [omin, omax] = spread(ours_w);
  auto [pmin, pmax] = spread(ssh_w);
  auto [rmin, rmax] = spread(ratio);
  std::printf("  tessaline %.2f-%.2f /s per session   ssh %.2f-%.2f /s per process   ratio %.2f-%.2f\n", omin, omax,
              pmin, pmax, rmin, rmax);
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(s.work, ec);
  return 0;
}
