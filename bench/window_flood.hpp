// The flood half of bench_window_draw: what a user sees when a program prints without pause, in
// the real window and in `xterm` running `ssh -tt` against the same loopback sshd.
//
// Both peers run the same interactive bash on the server, started with the rc file written here:
// its prompt is kFloodPrompt, its prompt command appends the wall-clock time to a marks file of the
// peer's own (so the server tells when the shell is back at its prompt, whichever peer drew it),
// and two one-letter functions start the floods, so a key injector types only letters: `f` runs
// `cat` of the sample, `y` runs `yes`. Keys go in through XTest, as from a keyboard, to whichever
// window has the pointer and the focus.
//
// Resident memory is sampled on a thread of its own (the window's main loop may be the thing that
// is late), for this process, the web view's processes below it, and xterm with its ssh.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/ssh_fixtures.hpp"

namespace tessaline::bench {

namespace fs = std::filesystem;

constexpr const char* kFloodPrompt = "flood-prompt$";
// How long each flood runs before the Ctrl+C, and how long the prompt may take after it before the
// run gives up and records it as not drawn.
constexpr int kCatFloodSecs = 10;
constexpr int kYesFloodSecs = 30;
constexpr int kPromptCapSecs = 60;
constexpr int kDrawCapSecs = 15 * 60;
// A run whose window and web process together grow past this is stopped, so that the machine stays
// usable; it is recorded.
constexpr std::uint64_t kMemoryGuardBytes = 8ull << 30;
constexpr auto kMemorySampleEvery = std::chrono::milliseconds(200);
// Guards against a peer that never gets to its prompt; not measurements.
constexpr auto kPeerStartGuard = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(20);

inline double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The rc file of the flood shell, readable by the test user.
inline void write_flood_rc(const fs::path& rc, const fs::path& sample) {
  std::ofstream out(rc);
  out << "PS1='" << kFloodPrompt << " '\n"
      << "PROMPT_COMMAND='date +%s.%N >> \"$MARKS\"'\n"
      << "f() { cat '" << sample.string() << "'; }\n"
      << "y() { yes; }\n";
  out.close();
  fs::permissions(rc, fs::perms(0644));
}

// The remote command that starts the flood shell with its marks file.
inline std::string flood_shell_command(const fs::path& rc, const fs::path& marks) {
  return "exec env MARKS='" + marks.string() + "' bash --noprofile --rcfile '" + rc.string() + "' -i";
}

// The times the shell came back to its prompt, in wall-clock seconds.
inline std::vector<double> prompt_marks(const fs::path& marks) {
  std::vector<double> out;
  std::ifstream in(marks);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(std::strtod(line.c_str(), nullptr));
  return out;
}

// The first prompt after `since`, waiting up to `cap` for it.
inline std::optional<double> prompt_after(const fs::path& marks, double since, std::chrono::seconds cap) {
  const auto end = std::chrono::steady_clock::now() + cap;
  while (std::chrono::steady_clock::now() < end) {
    for (double t : prompt_marks(marks))
      if (t > since) return t;
    std::this_thread::sleep_for(kPoll);
  }
  return std::nullopt;
}

// The X window of a shown GTK window (0: none, or not on X).
inline unsigned long x11_window_of(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
}

// Keys as from a keyboard, through XTest, to the window that has the focus.
class KeyInjector {
 public:
  KeyInjector() : display_(XOpenDisplay(nullptr)) {}
  ~KeyInjector() {
    if (display_) XCloseDisplay(display_);
  }
  KeyInjector(const KeyInjector&) = delete;
  KeyInjector& operator=(const KeyInjector&) = delete;

  bool ok() const { return display_ != nullptr; }

  // The pointer into the window and the focus on it: without a window manager nobody else gives it.
  void focus(unsigned long window) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, window, &a)) return;
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), a.width / 2, a.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }
  void tap(KeySym sym, bool control = false) {
    const KeyCode ctl = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(display_, sym);
    if (control) XTestFakeKeyEvent(display_, ctl, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display_, ctl, False, CurrentTime);
    XSync(display_, False);
  }
  // Lower-case letters and Enter only: the flood shell's commands are one letter.
  void type_line(const std::string& letters) {
    for (char c : letters) tap(XStringToKeysym(std::string(1, c).c_str()));
    tap(XK_Return);
  }
  void control_c() { tap(XK_c, true); }

 private:
  Display* display_;
};

// A /proc file's text; empty when its process has gone (reading it then fails, and the stream's
// buffer throws).
inline std::string proc_text(const std::string& path) {
  try {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  } catch (const std::exception&) {
    return {};
  }
}

inline std::uint64_t resident_bytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

inline std::string process_name(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Every process's parent, by process id.
inline std::map<int, int> process_parents() {
  std::map<int, int> parent;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    ::closedir(d);
  }
  return parent;
}

// Every process below `root`, by name.
inline std::vector<std::pair<int, std::string>> processes_below(int root) {
  const std::map<int, int> parent = process_parents();
  std::set<int> below{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent)
      if (!below.contains(pid) && below.contains(ppid)) grew = below.insert(pid).second;
  }
  below.erase(root);
  std::vector<std::pair<int, std::string>> out;
  for (int pid : below) out.emplace_back(pid, process_name(pid));
  return out;
}

// The largest resident size seen of each kind of process while a phase runs, sampled on its own
// thread. Kinds: "window" (this process), "web" (the web view's web process), "xterm", "ssh".
class MemorySampler {
 public:
  MemorySampler() : thread_([this] { run(); }) {}
  ~MemorySampler() {
    stop_ = true;
    thread_.join();
  }
  MemorySampler(const MemorySampler&) = delete;
  MemorySampler& operator=(const MemorySampler&) = delete;

  // Starts a phase: the maxima from here on are its own.
  void begin(const std::string& phase) {
    std::lock_guard lock(mutex_);
    phase_ = phase;
  }
  void end() {
    std::lock_guard lock(mutex_);
    phase_.clear();
  }
  // The maximum of `kind` in `phase`, in bytes (0: never seen).
  std::uint64_t max_of(const std::string& phase, const std::string& kind) {
    std::lock_guard lock(mutex_);
    return max_[phase][kind];
  }
  bool over_guard() const { return over_guard_; }
  void watch_xterm(int pid) { xterm_ = pid; }

 private:
  void run() {
    while (!stop_) {
      std::map<std::string, std::uint64_t> now;
      now["window"] = resident_bytes(::getpid());
      for (const auto& [pid, name] : processes_below(::getpid()))
        if (name == "WebKitWebProces") now["web"] = std::max(now["web"], resident_bytes(pid));
      if (const int x = xterm_; x > 0) {
        now["xterm"] = resident_bytes(x);
        for (const auto& [pid, name] : processes_below(x))
          if (name == "ssh") now["ssh"] = resident_bytes(pid);
      }
      if (now["window"] + now["web"] > kMemoryGuardBytes) over_guard_ = true;
      {
        std::lock_guard lock(mutex_);
        if (!phase_.empty())
          for (const auto& [kind, bytes] : now) max_[phase_][kind] = std::max(max_[phase_][kind], bytes);
      }
      std::this_thread::sleep_for(kMemorySampleEvery);
    }
  }

  std::mutex mutex_;
  std::string phase_;
  std::map<std::string, std::map<std::string, std::uint64_t>> max_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> over_guard_{false};
  std::atomic<int> xterm_{0};
  std::thread thread_;
};

inline std::string mb(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct FloodFigures {
  std::optional<double> shell_back;  // seconds from the Ctrl+C to the shell's next prompt
  std::optional<double> drawn;       // seconds from the Ctrl+C to the prompt being drawn
  std::string note;
};

// `ssh -tt` in xterm: the same flood shell, the same keys through XTest. xterm's screen cannot be
// read back, so "drawn" is when xterm and its ssh went quiet after the shell's prompt: no CPU time
// for kQuietFor (every byte before the prompt has been drawn by then). With no `flood_secs` the
// flood runs to its end without a Ctrl+C, and both times count from its Enter (the draw rate's
// peer).
inline FloodFigures run_xterm_flood(const test::SshdServer& sshd, const fs::path& work, const fs::path& rc, char flood,
                                    int flood_secs, MemorySampler& memory) {
  constexpr auto kQuietFor = std::chrono::milliseconds(300);
  FloodFigures out;
  const fs::path marks = work / "marks-xterm";
  const fs::path window_file = work / "xterm-window";
  const std::string ssh =
      "ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
      "-o IdentitiesOnly=yes -i '" +
      (sshd.dir() / "id_ed25519").string() + "' -p " + std::to_string(sshd.port()) + " -tt " + sshd.user() +
      "@127.0.0.1 \"" + flood_shell_command(rc, marks) + "\"";
  test::Daemon xterm({"/usr/bin/xterm", "-geometry", "180x55+0+0", "-e", "/bin/sh", "-c",
                      "echo $WINDOWID > '" + window_file.string() + "'; exec " + ssh},
                     work / "xterm.log");
  memory.watch_xterm(xterm.pid());
  const auto start_guard = std::chrono::steady_clock::now() + kPeerStartGuard;
  while (prompt_marks(marks).empty() && std::chrono::steady_clock::now() < start_guard)
    std::this_thread::sleep_for(kPoll);
  const unsigned long window = std::strtoul(test::read_text(window_file).c_str(), nullptr, 10);
  if (prompt_marks(marks).empty() || !window) {
    out.note = "xterm's shell never came to its prompt: " + test::read_text(work / "xterm.log");
    return out;
  }
  KeyInjector keys;
  keys.focus(window);
  memory.begin("xterm");
  const double typed_at = wall_now();
  keys.type_line(std::string(1, flood));
  std::this_thread::sleep_for(std::chrono::seconds(flood_secs));
  const double ctrl_c = flood_secs ? wall_now() : typed_at;
  if (flood_secs) keys.control_c();
  const int cap = flood_secs ? kPromptCapSecs : kDrawCapSecs;
  const auto back = prompt_after(marks, ctrl_c, std::chrono::seconds(cap));
  if (back) {
    out.shell_back = *back - ctrl_c;
    auto cpu = [&] {
      std::uint64_t ticks = 0;
      std::vector<int> pids{xterm.pid()};
      for (const auto& [pid, name] : processes_below(xterm.pid())) pids.push_back(pid);
      for (int pid : pids) {
        const std::string text = proc_text("/proc/" + std::to_string(pid) + "/stat");
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 15 && rest >> field; ++i)
          if (i == 14 || i == 15) ticks += std::stoull(field);
      }
      return ticks;
    };
    double quiet_since = wall_now();
    std::uint64_t last = cpu();
    const double give_up = ctrl_c + cap;
    while (wall_now() < give_up) {
      std::this_thread::sleep_for(kPoll);
      const std::uint64_t now = cpu();
      if (now != last) {
        last = now;
        quiet_since = wall_now();
      } else if (wall_now() - quiet_since >= std::chrono::duration<double>(kQuietFor).count()) {
        out.drawn = std::max(quiet_since, *back) - ctrl_c;
        break;
      }
    }
  }
  memory.end();
  memory.watch_xterm(0);
  xterm.stop();
  return out;
}

}  // namespace tessaline::bench
