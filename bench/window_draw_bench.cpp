// Terminal output drawn by the real window: the GTK window with its WebKitGTK view and the
// shipped page, its own script message handler and event pump, against the loopback sshd. The
// page is driven from inside (bench/window_draw_driver.js): quick connect, then a remote `cat`
// of the sample, timed from the Enter to the marker line after it being drawn. The same figure
// as terminal_draw_bench.mjs measures in Debian's chromium through the test bridge.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/bench_window_draw [MiB]
//   [dom,profile,nowrite,idle,peer,flood,yes]
//                                                                                      (default 64)
//
// "idle" draws nothing: it measures what the window costs while nobody uses it, on its first
// screen and then with five sessions open at their prompts, each over 20 s: the CPU time of this
// process and of the web view's processes below it, as a share of one core, and their threads'
// wake-ups (voluntary context switches) per second.
//
// The page picks the renderer (WebGL on a GPU, the DOM renderer where there is no WebGL or only a
// software rasterizer); "dom" offers it no WebGL. "profile" adds where the page's time went (event
// batches, the widget's parsing and drawing); "nowrite" keeps the bytes from the widget, leaving the
// road to the page alone. The GL renderer's name as the page reads it is
// printed beside the figure, and the one the window found before it made the web view.
//
// "peer" first times the same `cat` in `xterm` running `ssh -tt` (bench/window_flood.hpp), and
// prints the window's rate as a share of xterm's.
//
// "flood" is what a user sees when a program prints without pause (bench/window_flood.hpp): `cat` of
// the sample (give it 1024 MiB), or with "yes" `yes`, started and stopped with Ctrl+C by keys
// through XTest, first in `xterm` running `ssh -tt`, then in the window, against the same loopback
// sshd: the time from the Ctrl+C to the shell's prompt and to the prompt being drawn, the largest
// resident size of the window, the web process and xterm while it runs, and how long a key typed
// in another session took to be drawn meanwhile. Figures only; a prompt that takes longer than
// the cap is printed as not drawn.
//
// Beside it, the back end's own rate: build/bench/bench_terminal.
#include <dirent.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "compose.hpp"
#include "lib/startup.hpp"
#include "platform/gtk/gl_renderer.hpp"
#include "platform/gtk/window_shell.hpp"
#include "ssh_manager/terminal_output_holds.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"
#include "window_flood.hpp"

namespace {

using namespace tessaline;
namespace fs = std::filesystem;

constexpr const char* kLine =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyzABC\n";
// Guards against a run that never ends; not a measurement.
constexpr guint kRunGuardSecs = 20 * 60;
constexpr int kWidth = 1600;
constexpr int kHeight = 1000;
// The page's first load and the new size settle before the driver starts.
constexpr guint kSettleMs = 1000;
// How long each idle state is measured, after a pause that lets it settle: past the window's quiet
// time after which the text caret's blink rests (src/platform/gtk/caret_rest.hpp, the desktop's
// "gtk-cursor-blink-timeout", 10 s unless set) and, with sessions open, the page's own for a
// terminal cursor (ui/src/session/cursor_rest.js).
constexpr guint kIdleSecs = 20;
constexpr guint kIdleSettleMs = 12000;
constexpr guint kIdleSessionsSettleMs = 12000;
// How many thread names the idle lines break the wake-ups down into.
constexpr std::size_t kBusiestThreads = 8;

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lines of 100 bytes up to the size, as the chromium run draws.
std::uint64_t write_sample(const fs::path& p, std::uint64_t bytes) {
  const std::string line(kLine);
  std::string block;
  for (std::size_t i = 0; i < (1u << 20) / line.size(); ++i) block += line;
  std::ofstream out(p, std::ios::binary);
  std::uint64_t size = 0;
  while (size + block.size() <= bytes) {
    out << block;
    size += block.size();
  }
  while (size + line.size() <= bytes) {
    out << line;
    size += line.size();
  }
  fs::permissions(p, fs::perms(0644));
  return size;
}

// CPU seconds of this process and every process below it, and the voluntary context switches of
// each of their threads by thread id: a thread that ends between two readings takes its count
// with it, so wake-ups are summed over the threads a later reading still sees.
struct ThreadCost {
  std::string name;  // the process's name, then the thread's
  std::uint64_t wakeups = 0;
  double cpu = 0;
};
struct TreeCost {
  double cpu = 0;
  double server_cpu = 0;
  std::map<int, ThreadCost> threads;
};

// The growth of each thread that the later reading still sees, summed by thread name.
std::map<std::string, ThreadCost> threads_between(const TreeCost& before, const TreeCost& after) {
  std::map<std::string, ThreadCost> by_name;
  for (const auto& [tid, now] : after.threads) {
    const auto it = before.threads.find(tid);
    const ThreadCost from = it == before.threads.end() ? ThreadCost{} : it->second;
    ThreadCost& sum = by_name[now.name];
    sum.name = now.name;
    if (now.wakeups >= from.wakeups) sum.wakeups += now.wakeups - from.wakeups;
    if (now.cpu >= from.cpu) sum.cpu += now.cpu - from.cpu;
  }
  return by_name;
}

std::uint64_t wakeups_between(const TreeCost& before, const TreeCost& after) {
  std::uint64_t sum = 0;
  for (const auto& [name, t] : threads_between(before, after)) sum += t.wakeups;
  return sum;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// utime + stime of a /proc stat line, in clock ticks.
std::uint64_t stat_ticks(const std::string& text) {
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::uint64_t ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stoull(field);
  return ticks;
}

TreeCost tree_cost() {
  const std::map<int, int> parent = bench::process_parents();
  // The loopback sshd and the shells below it are the server, not the window: they are counted
  // apart, as the server's share.
  std::set<int> tree{::getpid()}, server;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, ppid] : parent) {
      if (tree.contains(pid) || server.contains(pid)) continue;
      if (server.contains(ppid) ||
          (tree.contains(ppid) && first_line("/proc/" + std::to_string(pid) + "/comm") == "sshd"))
        grew = server.insert(pid).second || grew;
      else if (tree.contains(ppid))
        grew = tree.insert(pid).second || grew;
    }
  }
  TreeCost cost;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (int pid : server)
    cost.server_cpu += static_cast<double>(stat_ticks(first_line("/proc/" + std::to_string(pid) + "/stat"))) / tick;
  for (int pid : tree) {
    const std::string base = "/proc/" + std::to_string(pid);
    cost.cpu += static_cast<double>(stat_ticks(first_line(base + "/stat"))) / tick;
    const std::string process = first_line(base + "/comm");
    if (DIR* d = ::opendir((base + "/task").c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = base + "/task/" + e->d_name;
        ThreadCost& t = cost.threads[std::atoi(e->d_name)];
        t.name = process + "/" + first_line(task + "/comm");
        t.cpu = static_cast<double>(stat_ticks(first_line(task + "/stat"))) / tick;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
          if (line.starts_with("voluntary_ctxt_switches:")) t.wakeups = std::stoull(line.substr(24));
      }
      ::closedir(d);
    }
  }
  return cost;
}

// Runs `then` on the main loop after `ms`.
void after_ms(guint ms, std::function<void()> then) {
  g_timeout_add(
      ms,
      +[](gpointer p) -> gboolean {
        auto* f = static_cast<std::function<void()>*>(p);
        (*f)();
        delete f;
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(then)));
}

// Measures the idle window for kIdleSecs after a settling pause, appends the line, then runs `then`.
void measure_idle(const std::string& what, guint settle_ms, std::string& lines, std::function<void()> then) {
  after_ms(settle_ms, [what, &lines, then = std::move(then)] {
    auto t0 = std::chrono::steady_clock::now();
    const TreeCost c0 = tree_cost();
    after_ms(kIdleSecs * 1000, [what, &lines, then, t0, c0] {
      const TreeCost c1 = tree_cost();
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      char line[256];
      std::snprintf(
          line, sizeof line,
          "  idle, %s: %.2f%% of a core, %.0f wake-ups/s (over %.0f s; the loopback sshd beside it: %.2f%%)\n",
          what.c_str(), 100 * (c1.cpu - c0.cpu) / secs, static_cast<double>(wakeups_between(c0, c1)) / secs, secs,
          100 * (c1.server_cpu - c0.server_cpu) / secs);
      lines += line;
      // The threads that wake most, by name (a name that several threads share is summed).
      auto by_name = threads_between(c0, c1);
      std::vector<ThreadCost> busiest;
      for (auto& [name, t] : by_name) busiest.push_back(t);
      std::ranges::sort(busiest, [](const ThreadCost& a, const ThreadCost& b) { return a.wakeups > b.wakeups; });
      for (std::size_t i = 0; i < busiest.size() && i < kBusiestThreads && busiest[i].wakeups > 0; ++i) {
        std::snprintf(line, sizeof line, "    %-40s %6.1f wake-ups/s %6.2f%% of a core\n", busiest[i].name.c_str(),
                      static_cast<double>(busiest[i].wakeups) / secs, 100 * busiest[i].cpu / secs);
        lines += line;
      }
      then();
    });
  });
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The driver as the body of one async function: the row reader and the profile first, without their
// export words.
std::string driver(const test::SshdServer& sshd, const fs::path& sample, const std::string& mode,
                   const std::string& flood_shell, int flood_secs) {
  std::string reader = file_text(fs::path(TESSALINE_SOURCE_DIR) / "tests/ui/support/terminal_rows.mjs") + "\n" +
                       file_text(fs::path(TESSALINE_SOURCE_DIR) / "bench/draw_profile.mjs");
  replace_all(reader, "export function", "function");
  std::string body = file_text(fs::path(TESSALINE_SOURCE_DIR) / "bench/window_draw_driver.js");
  replace_all(body, "@PORT@", std::to_string(sshd.port()));
  replace_all(body, "@USER@", sshd.user());
  replace_all(body, "@PASSWORD@", sshd.password());
  replace_all(body, "@SAMPLE@", sample.string());
  replace_all(body, "@MODE@", mode);
  replace_all(body, "@FLOOD_SHELL@", nlohmann::json(flood_shell).dump());
  replace_all(body, "@FLOOD_PROMPT@", nlohmann::json(bench::kFloodPrompt).dump());
  replace_all(body, "@FLOOD_SECS@", std::to_string(flood_secs));
  return reader + "\n" + body;
}

std::string seconds_or(const std::optional<double>& secs, const std::string& otherwise) {
  if (!secs) return otherwise;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", *secs);
  return text;
}

// The flood's figures of both peers, as one table.
void print_flood(const std::string& what, const bench::FloodFigures& xterm, const bench::FloodFigures& window,
                 bench::MemorySampler& memory, const std::string& load_before, const std::string& probes) {
  const std::string cap = "not within " + std::to_string(bench::kPromptCapSecs) + " s";
  std::printf("flood: %s (load average before: %s, after: %s)\n", what.c_str(), load_before.c_str(),
              bench::load_average().c_str());
  std::printf("  %-12s %-22s %-22s %s\n", "peer", "Ctrl+C to shell prompt", "Ctrl+C to prompt drawn",
              "max resident during the flood");
  std::printf("  %-12s %-22s %-22s xterm %s, its ssh %s\n", "xterm", seconds_or(xterm.shell_back, cap).c_str(),
              seconds_or(xterm.drawn, cap).c_str(), bench::mb(memory.max_of("xterm", "xterm")).c_str(),
              bench::mb(memory.max_of("xterm", "ssh")).c_str());
  std::printf("  %-12s %-22s %-22s window %s, web process %s\n", "window", seconds_or(window.shell_back, cap).c_str(),
              seconds_or(window.drawn, cap).c_str(), bench::mb(memory.max_of("window", "window")).c_str(),
              bench::mb(memory.max_of("window", "web")).c_str());
  if (!probes.empty()) std::printf("  a key typed in the other session, drawn after: %s\n", probes.c_str());
  if (!xterm.note.empty()) std::printf("  xterm: %s\n", xterm.note.c_str());
  if (!window.note.empty()) std::printf("  window: %s\n", window.note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
  const std::string mode = argc > 2 ? argv[2] : "";
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no display: run under xvfb-run -a -s \"-screen 0 1600x1000x24\"\n");
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  test::SshdServer sshd;
  const fs::path sample = fs::temp_directory_path() / ("tessaline-window-draw-" + std::to_string(::getpid()) + ".txt");
  const std::uint64_t size = write_sample(sample, (mib ? mib : 64) << 20);
  const fs::path dir = fs::temp_directory_path() / ("tessaline-window-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  {
    // A profile with one folder, so the servers view shows its toolbar.
    test::TestApp setup(dir);
    setup.call("create_profile", {{"name", "bench"}, {"password", "bench-password-1"}});
    setup.call("add_folder", {{"name", "Bench"}, {"parentId", nullptr}});
    setup.call("close_profile", nlohmann::json::object());
  }

  std::string result, failure, idle_lines;
  const bool idle = mode.find("idle") != std::string::npos;
  const bool flood = mode.find("flood") != std::string::npos;
  const bool yes_flood = mode.find("yes") != std::string::npos;
  const int flood_secs = yes_flood ? bench::kYesFloodSecs : bench::kCatFloodSecs;
  const std::string flood_what = yes_flood ? "`yes`, Ctrl+C after " + std::to_string(flood_secs) + " s"
                                           : "`cat` of " + std::to_string((size + (1u << 19)) >> 20) +
                                                 " MiB, Ctrl+C after " + std::to_string(flood_secs) + " s";
  // The flood shell's rc file and the marks files live where the test user can write.
  fs::path flood_dir;
  std::unique_ptr<bench::MemorySampler> memory;
  bench::FloodFigures xterm_figures;
  const std::string load_before = bench::load_average();
  // "peer": xterm's own draw of the same `cat` first, for a ratio that a loaded machine moves less.
  const bool peer = !flood && !idle && mode.find("peer") != std::string::npos;
  if (flood || peer) {
    flood_dir = test::make_temp_dir("flood");
    fs::permissions(flood_dir, fs::perms::all);
    bench::write_flood_rc(flood_dir / "floodrc", sample);
    memory = std::make_unique<bench::MemorySampler>();
    xterm_figures = bench::run_xterm_flood(sshd, flood_dir, flood_dir / "floodrc", yes_flood ? 'y' : 'f',
                                           peer ? 0 : flood_secs, *memory);
    // The draw rate's own run is not sampled: nothing but the window should take its time.
    if (peer) memory.reset();
  }
  std::atomic<unsigned long> window_xid{0};
  std::atomic<bool> answered{false};
  std::thread flood_keys;
  {
    Runtime runtime;
    platform::GtkEventPump pump;
    test::StubPlatform services;
    App app(runtime, pump, services, dir, Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9"});
    build_app(app);
    platform::AppContext ctx;
    run_on_context_thread([&] { ctx = platform::create_app_context(); });
    platform::WindowShell* shell_ptr = nullptr;
    const std::string script = driver(
        sshd, sample, mode, bench::flood_shell_command(flood_dir / "floodrc", flood_dir / "marks-window"), flood_secs);
    platform::WindowShellOptions opts{
        dir, [&] {
          // The size the chromium run draws at.
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w; w = w->next) {
            gtk_window_resize(GTK_WINDOW(w->data), kWidth, kHeight);
            if (const unsigned long xid = bench::x11_window_of(GTK_WIDGET(w->data))) window_xid = xid;
          }
          g_list_free(windows);
          auto run_driver = [&](std::function<void()> then) {
            shell_ptr->call_page_function(script, [&, then](std::expected<std::string, std::string> r) {
              if (r)
                result = *r;
              else
                failure = r.error();
              then();
            });
          };
          if (flood) {
            after_ms(kSettleMs, [&, run_driver] { run_driver([&] { answered = true; }); });
            return;
          }
          if (!idle) {
            after_ms(kSettleMs, [&, run_driver] { run_driver([&] { shell_ptr->quit(); }); });
            return;
          }
          measure_idle("first screen", kIdleSettleMs, idle_lines, [&, run_driver] {
            run_driver([&] {
              if (!failure.empty()) return shell_ptr->quit();
              measure_idle("five sessions at their prompts", kIdleSessionsSettleMs, idle_lines,
                           [&] { shell_ptr->quit(); });
            });
          });
        }};
    platform::WindowShell shell(app, ctx, pump, command_table(), opts);
    shell_ptr = &shell;
    if (flood) {
      // The keys of the flood from outside the window, as from a keyboard; the figures are printed
      // here and the process ends here, without waiting for a window that may still be drowning.
      flood_keys = std::thread([&] {
        bench::FloodFigures window;
        const fs::path marks = flood_dir / "marks-window";
        const auto guard = std::chrono::steady_clock::now() + 3 * bench::kPeerStartGuard;
        // The page's empty line after its first prompt: the flood shell is focused.
        while ((bench::prompt_marks(marks).size() < 2 || !window_xid) && !answered &&
               std::chrono::steady_clock::now() < guard)
          std::this_thread::sleep_for(bench::kPoll);
        std::string probes;
        if (bench::prompt_marks(marks).size() < 2 || !window_xid) {
          window.note = "the window's flood shell never came to its prompt";
        } else {
          bench::KeyInjector keys;
          keys.focus(window_xid);
          memory->begin("window");
          const double typed_at = bench::wall_now();
          keys.type_line(std::string(1, yes_flood ? 'y' : 'f'));
          while (bench::wall_now() < typed_at + flood_secs && !memory->over_guard())
            std::this_thread::sleep_for(bench::kPoll);
          const double ctrl_c = bench::wall_now();
          keys.control_c();
          if (auto back = bench::prompt_after(marks, ctrl_c, std::chrono::seconds(bench::kPromptCapSecs)))
            window.shell_back = *back - ctrl_c;
          while (!answered && !memory->over_guard() && bench::wall_now() < ctrl_c + bench::kPromptCapSecs)
            std::this_thread::sleep_for(bench::kPoll);
          memory->end();
          if (memory->over_guard())
            window.note = "stopped: the window and its web process grew past " + bench::mb(bench::kMemoryGuardBytes);
          if (answered && failure.empty()) {
            auto r = nlohmann::json::parse(nlohmann::json::parse(result).get<std::string>());
            if (!r["drawnAt"].is_null()) window.drawn = r["drawnAt"].get<double>() / 1000 - ctrl_c;
            char line[96];
            std::snprintf(line, sizeof line, "the page saw the flood begin %.2f s after its key; ",
                          r["startedAt"].get<double>() / 1000 - typed_at);
            window.note += line;
            window.note += r["renderer"].get<std::string>() + ", GL renderer \"" + r["gl"].get<std::string>() + "\"";
            for (const auto& p : r["probes"]) {
              std::snprintf(
                  line, sizeof line, "%s%s at %.0f s", probes.empty() ? "" : ", ",
                  p["ms"].is_null() ? "not within 20 s" : (std::to_string(p["ms"].get<int>()) + " ms").c_str(),
                  p["at"].get<double>());
              probes += line;
            }
          } else if (answered) {
            window.note += "the page's driver failed: " + failure;
          } else {
            window.note +=
                "the page did not answer within " + std::to_string(bench::kPromptCapSecs) + " s of the Ctrl+C";
          }
        }
        print_flood(flood_what, xterm_figures, window, *memory, load_before, probes);
        std::fflush(stdout);
        for (const auto& [pid, name] : bench::processes_below(::getpid())) ::kill(pid, SIGKILL);
        sshd.stop_listening();
        std::error_code ec;
        fs::remove(sample, ec);
        fs::remove_all(dir, ec);
        fs::remove_all(flood_dir, ec);
        ::_exit(0);
      });
    }
    g_timeout_add_seconds(
        kRunGuardSecs,
        +[](gpointer p) -> gboolean {
          *static_cast<std::string*>(p) = "no end within the guard time";
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &failure);
    shell.run();
    runtime.stop();
  }
  fs::remove(sample);
  fs::remove_all(dir);
  if (result.empty()) {
    std::fprintf(stderr, "window draw failed: %s\n", failure.c_str());
    return 1;
  }
  // What the window itself found: a software rasterizer keeps the web view out of GL.
  const auto native_gl = platform::default_gl_renderer();
  std::printf("window GL: %s\n", native_gl ? (*native_gl + (platform::is_software_gl_renderer(*native_gl)
                                                                ? " (software: the page is painted without GL)"
                                                                : ""))
                                                 .c_str()
                                           : "none");
  // The page function's answer is the JSON text of the driver's JSON text.
  auto r = nlohmann::json::parse(nlohmann::json::parse(result).get<std::string>());
  if (idle) {
    std::printf("idle window (WebKitGTK, GL renderer \"%s\", %d sessions):\n%s", r["gl"].get<std::string>().c_str(),
                r["sessions"].get<int>(), idle_lines.c_str());
    return 0;
  }
  const double secs = r["secs"].get<double>();
  std::printf("window draw: %llu bytes in %.2f s = %.1f MiB/s (xterm, %s, %dx%d, WebKitGTK, GL renderer \"%s\")\n",
              static_cast<unsigned long long>(size), secs, static_cast<double>(size) / secs / 1048576.0,
              r["renderer"].get<std::string>().c_str(), r["width"].get<int>(), r["height"].get<int>(),
              r["gl"].get<std::string>().c_str());
  if (const auto profile = r.value("profile", std::string()); !profile.empty())
    std::printf("  page time: %s\n", profile.c_str());
  if (peer) {
    if (xterm_figures.drawn)
      std::printf("xterm (ssh -tt) draw of the same: %.2f s = %.1f MiB/s; the window at %.2f of its rate\n",
                  *xterm_figures.drawn, static_cast<double>(size) / *xterm_figures.drawn / 1048576.0,
                  *xterm_figures.drawn / secs);
    else
      std::printf("xterm (ssh -tt) draw of the same: no end (%s)\n", xterm_figures.note.c_str());
    std::printf("load average before: %s, after: %s\n", load_before.c_str(), bench::load_average().c_str());
  }
  if (!flood_dir.empty()) fs::remove_all(flood_dir);
  return 0;
}
