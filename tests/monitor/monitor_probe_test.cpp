// The probe script run by real shells (dash, busybox sh, with the system's awk and busybox's)
// over captured /proc files and df outputs of several systems, the output reader over captured
// outputs, and the evaluation of built-in and custom metrics.
#include "monitor/monitor_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "test_support/ssh_fixtures.hpp"

namespace tessaline::monitor {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps each byte as given, a NUL or a carriage return included. The stream closes
// when the function returns, so a shell started afterwards finds the whole text on disk. A failed
// open is not reported here.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// popen hands the string to a shell, so quoting and redirections in it work. Standard output alone
// comes back. The exit status is dropped, and a failed popen reads as empty output, which the
// callers' comparisons then reject.
std::string run_shell(const std::string& command) {
  std::string out;
  FILE* f = ::popen(command.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// One system's files as the probe reads them; an empty text leaves the file out.
struct SystemCapture {
  std::string name;
  std::string stat;
  std::string meminfo;
  std::string loadavg;
  std::string net_dev;
  std::string df;  // empty: no df on the PATH
};

// The cpu line carries ten numbers, of which the probe prints the first eight. The cpu0 line has
// far larger figures, so a probe that took any line starting with cpu would show a different CPU
// line.
const std::string kModernStat =
    "cpu  4705 356 584 3699176 23060 0 277 0 0 0\ncpu0 1393280 32966 572056 13343292 6130 0 17875 0 0 0\n"
    "intr 1462898\n";
const std::string kOldStat = "cpu  2255 34 2290 22625563 6290 127 456\ncpu0 1132 34 1441 11311771 3675 127 438\n";
// MemAvailable is present and is used as it stands: 10483576, not the 10243728 that free, buffers
// and cached add up to.
const std::string kModernMeminfo =
    "MemTotal:       16314908 kB\nMemFree:         2176664 kB\nMemAvailable:   10483576 kB\n"
    "Buffers:          654320 kB\nCached:          7412744 kB\nSwapCached:            0 kB\n"
    "SwapTotal:       2097148 kB\nSwapFree:        2097148 kB\n";
// There is no MemAvailable here, so the figure is built from MemFree, Buffers and Cached: 300000 +
// 50000 + 200000 = 550000. The zero swap total must print as SWAP 0 0 and not as a bare tag.
const std::string kOldMeminfo =
    "MemTotal:        1016860 kB\nMemFree:          300000 kB\nBuffers:           50000 kB\n"
    "Cached:           200000 kB\nSwapCached:            0 kB\nSwapTotal:             0 kB\nSwapFree:              0 "
    "kB\n";
// The loopback line stays out of the sums: received is 1000000 + 23456 = 1023456 and sent is
// 400000 + 6544 = 406544. With lo counted, both would be 9000000 higher.
const std::string kModernNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n"
    "    lo: 9000000   10000    0    0    0     0          0         0  9000000   10000    0    0    0     0       "
    "0          0\n"
    "  eth0: 1000000    2000    0    0    0     0          0         0   400000    3000    0    0    0     0       "
    "0          0\n"
    "  wlan0:   23456     100    0    0    0     0          0         0     6544      50    0    0    0     0       "
    "0          0\n";
// Kernels of the 2.4 era wrote the counter right after the colon.
const std::string kOldNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls "
    "carrier compressed\n"
    "    lo:9000000   10000    0    0    0     0          0         0  9000000   10000    0    0    0     0       "
    "0          0\n"
    "  eth0:1234567    2000    0    0    0     0          0         0   765432    3000    0    0    0     0       "
    "0          0\n";
const std::string kCoreutilsDf =
    "Filesystem     1K-blocks    Used Available Use% Mounted on\n/dev/sda1       30830500 8123456  21117200  28% /\n";
const std::string kBusyboxDf =
    "Filesystem           1K-blocks      Used Available Use% Mounted on\n"
    "/dev/root              7092728   2437396   4279000  36% /\n";
// Without -P a long device name pushes the numbers onto a line of their own.
const std::string kWrappedDf =
    "Filesystem           1K-blocks      Used Available Use% Mounted on\n/dev/mapper/VolGroup-lv_root\n"
    "                      51606140  12345678  36639024  26% /\n";

struct ProbeCase {
  SystemCapture system;
  std::string cpu, mem, swap, load, disk, net;  // the tag lines the shell prints, trimmed
};

const std::vector<ProbeCase>& probe_cases() {
  // The wrapped df output of the second case yields a bare DISK, since the line after its header
  // holds a device name and no numbers. A reading that cannot be taken still prints its tag, so
  // six lines are expected whatever the system lacks.
  static const std::vector<ProbeCase> cases = {
      {{"debian", kModernStat, kModernMeminfo, "0.52 0.58 0.59 1/123 4567\n", kModernNetDev, kCoreutilsDf},
       "CPU 4705 356 584 3699176 23060 0 277 0",
       "MEM 16314908 10483576",
       "SWAP 2097148 2097148",
       "LOAD 0.52",
       "DISK 30830500 8123456",
       "NET 1023456 406544"},
      {{"centos6", kOldStat, kOldMeminfo, "1.05 0.98 0.90 2/210 999\n", kOldNetDev, kWrappedDf},
       "CPU 2255 34 2290 22625563 6290 127 456",
       "MEM 1016860 550000",
       "SWAP 0 0",
       "LOAD 1.05",
       "DISK",
       "NET 1234567 765432"},
      {{"alpine", kModernStat, kModernMeminfo, "0.00 0.01 0.05 1/50 77\n", kModernNetDev, kBusyboxDf},
       "CPU 4705 356 584 3699176 23060 0 277 0",
       "MEM 16314908 10483576",
       "SWAP 2097148 2097148",
       "LOAD 0.00",
       "DISK 7092728 2437396",
       "NET 1023456 406544"},
      // mawk and busybox awk stop at a file they cannot open, before their END block.
      {{"no proc, no df", "", "", "", "", ""}, "CPU", "MEM", "SWAP", "LOAD", "DISK", "NET"},
  };
  return cases;
}

// The parameter is the start of a command line, a shell's path with any arguments, and the tests
// append the script's path to it. The temporary directory lasts for one test and holds the fake
// /proc trees, the tools and the scripts.
class ProbeScriptShells : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { dir_ = fs::path(test::make_temp_dir("probe")); }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the probe with /proc and df swapped for the capture; `awk_applet` routes awk to busybox.
  std::string run_probe(const SystemCapture& sys, const std::string& shell, bool awk_applet) {
    fs::path proc = dir_ / "proc" / sys.name;
    fs::path bin = dir_ / "bin" / sys.name;
    fs::create_directories(proc / "net");
    fs::create_directories(bin);
    // An absent source has to be a file that does not exist. An empty one would open without
    // trouble and take awk down another path than a missing one does.
    if (!sys.stat.empty()) write_file(proc / "stat", sys.stat);
    if (!sys.meminfo.empty()) write_file(proc / "meminfo", sys.meminfo);
    if (!sys.loadavg.empty()) write_file(proc / "loadavg", sys.loadavg);
    if (!sys.net_dev.empty()) write_file(proc / "net" / "dev", sys.net_dev);
    auto tool = [&](const std::string& name, const std::string& body) {
      write_file(bin / name, "#!/bin/sh\n" + body);
      fs::permissions(bin / name, fs::perms(0755));
    };
    if (!sys.df.empty()) {
      write_file(bin / "df.txt", sys.df);
      tool("df", "cat '" + (bin / "df.txt").string() + "'\n");
    }
    tool("awk", awk_applet ? "exec /usr/bin/busybox awk \"$@\"\n" : "exec /usr/bin/awk \"$@\"\n");
    std::string script = build_probe_script({});
    const std::string root = proc.string() + "/";
    // The search resumes past the inserted text because root itself contains /proc/, ending in
    // /proc/debian/ for the first capture. Starting again at the same place would find that part,
    // replace it once more and never finish. The 6 is the length of /proc/.
    for (std::size_t at = script.find("/proc/"); at != std::string::npos;
         at = script.find("/proc/", at + root.size())) {
      script.replace(at, 6, root);
    }
    write_file(dir_ / "probe.sh", script);
    // Only the capture's tools: no df of the system, and awk through the chosen one. cat and sh
    // come from busybox, whose applets need nothing else.
    for (const char* applet : {"cat", "sh"}) {
      // A system is run twice in the same directories, once for each awk, and create_symlink
      // throws when the name is already taken.
      if (!fs::exists(bin / applet)) fs::create_symlink("/usr/bin/busybox", bin / applet);
    }
    // The shell stays unquoted so that /usr/bin/busybox sh splits into a program and its argument.
    // The paths are quoted because one system's name holds blanks and a comma.
    return run_shell("PATH='" + bin.string() + "' " + shell + " '" + (dir_ / "probe.sh").string() + "'");
  }

  fs::path dir_;
};

// Splits at line feeds and drops the blanks at each line's end. Empty lines stay as empty entries,
// so a stray one fails the comparison, while a final line feed adds no entry: "CPU \nMEM\n" gives
// CPU and MEM.
std::vector<std::string> trimmed_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t lf = out.find('\n', start);
    std::string line = out.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

TEST_P(ProbeScriptShells, PrintsEveryReadingOfEachSystem) {
  for (bool awk_applet : {false, true}) {
    for (const auto& c : probe_cases()) {
      std::string out = run_probe(c.system, GetParam(), awk_applet);
      auto lines = trimmed_lines(out);
      std::vector<std::string> want{c.cpu, c.mem, c.swap, c.load, c.disk, c.net};
      EXPECT_EQ(lines, want) << GetParam() << (awk_applet ? " with busybox awk" : "") << " on " << c.system.name
                             << ":\n"
                             << out;
    }
  }
}

// Every custom command runs in a subshell of its own: one that prints no final line feed, or that
// is not even valid shell, leaves its own output or "no output" and takes no later metric with it.
TEST_P(ProbeScriptShells, EachCustomCommandKeepsToItsOwnBlock) {
  struct Case {
    std::string command;
    std::optional<std::string> output;  // none: no block read
  };
  using namespace std::string_literals;
  // The s suffix builds the string with its full length, where a plain literal would stop at the
  // NUL and leave echo a. For exit 3 an empty string is expected and not a missing block: the exit
  // ends just the subshell, and the markers around it are still printed.
  const std::vector<Case> cases = {
      {"printf 42", "42"},
      // A NUL byte would end the exec request there and cut every later block.
      {"echo a\0b"s, "ab"},
      {"echo \"unbalanced", std::nullopt},
      {"echo 'single quoted'; echo \"it's\"", "single quoted\nit's"},
      {"echo stray )", std::nullopt},
      {"cat <<EOF\nopen here-document", "open here-document"},
      {"echo 5 # comment", "5"},
      {"exit 3", ""},
      {"printf 'a\\nb'", "a\nb"},
  };
  std::vector<CustomMetric> customs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    customs.push_back({"m" + std::to_string(i), "M", cases[i].command, "text", std::nullopt, "", std::nullopt});
    customs.push_back({"ok" + std::to_string(i), "OK", "echo fine", "text", std::nullopt, "", std::nullopt});
  }
  const std::string script = build_probe_script(customs);
  // The script goes out as one exec request, which a NUL would end early (a local shell skips it).
  EXPECT_EQ(script.find('\0'), std::string::npos);
  write_file(dir_ / "customs.sh", script);
  std::string out = run_shell(std::string(GetParam()) + " '" + (dir_ / "customs.sh").string() + "' 2>/dev/null");
  auto reading = parse_probe_output_at(out, 1000);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto it = reading.custom_outputs.find("m" + std::to_string(i));
    auto got = it == reading.custom_outputs.end() ? std::nullopt : std::optional(it->second);
    // A syntax error may end the subshell before or after its begin marker: either way, no value.
    if (!cases[i].output) {
      EXPECT_TRUE(!got || got->empty()) << GetParam() << ": " << cases[i].command << " gave " << *got;
    } else {
      EXPECT_EQ(got, cases[i].output) << GetParam() << ": " << cases[i].command << "\n" << out;
    }
    // operator[] inserts an empty string when the block was lost. That differs from fine, so the
    // test fails with the shell's output in the message instead of throwing as at() would.
    EXPECT_EQ(reading.custom_outputs["ok" + std::to_string(i)], "fine")
        << GetParam() << " after " << cases[i].command << "\n"
        << out;
  }
}

// In posix mode bash leaves a non-interactive shell on an error in a special builtin, eval among
// them. This makes it the stricter case for commands that do not parse: without the subshell the
// rest of the script would be lost.
INSTANTIATE_TEST_SUITE_P(Shells, ProbeScriptShells,
                         ::testing::Values("/usr/bin/dash", "/usr/bin/busybox sh", "/bin/bash --posix"));

TEST(ProbeScript, BaseScriptIsFixedAndBlocksFollowInOrder) {
  std::string base = build_probe_script({});
  EXPECT_EQ(base.size(), 1450u);
  EXPECT_EQ(base.front(), '\n');
  std::vector<CustomMetric> customs{
      {"a1", "A", "echo 1\r\necho 2", "number", std::nullopt, "value", std::nullopt},
      {"b2", "B", "uptime # what the box says", "text", std::nullopt, "text", std::nullopt}};
  std::string script = build_probe_script(customs);
  EXPECT_EQ(script.substr(0, base.size()), base);
  // The quoted eval keeps a trailing comment from swallowing the closing parenthesis, and the
  // carriage return of the first command is gone. The bare echo puts the end marker on a line of
  // its own even when a command prints no final line feed: after printf 42 the marker would
  // otherwise follow directly on 42.
  EXPECT_EQ(
      script.substr(base.size()),
      "\necho __TSL_C_BEGIN__a1\n( eval 'echo 1\necho 2' ) 2>/dev/null\necho\necho __TSL_C_END__a1\n"
      "\necho __TSL_C_BEGIN__b2\n( eval 'uptime # what the box says' ) 2>/dev/null\necho\necho __TSL_C_END__b2\n");
}

// Pasted into the script, the middle id would run touch. It fails the id rule, so its metric gets
// no block: the file that is not there shows that nothing of it ran, and the count of two outputs
// that its neighbours are all that was read.
TEST(ProbeScript, CommentsAndBadIdsBreakNoOtherMetric) {
  fs::path dir(test::make_temp_dir("probe-ids"));
  std::vector<CustomMetric> customs{
      {"c1", "C1", "echo 5 # trailing comment", "number", std::nullopt, "v", std::nullopt},
      {"x; touch " + (dir / "owned").string(), "bad", "echo 6", "number", std::nullopt, "v", std::nullopt},
      {"c3", "C3", "echo 7", "number", std::nullopt, "v", std::nullopt},
  };
  write_file(dir / "probe.sh", build_probe_script(customs));
  std::string out = run_shell("/usr/bin/dash '" + (dir / "probe.sh").string() + "'");
  EXPECT_FALSE(fs::exists(dir / "owned"));
  auto reading = parse_probe_output_at(out, 1000);
  EXPECT_EQ(reading.custom_outputs.at("c1"), "5");
  EXPECT_EQ(reading.custom_outputs.at("c3"), "7");
  EXPECT_EQ(reading.custom_outputs.size(), 2u);
  fs::remove_all(dir);
}

TEST(ProbeScript, CustomIdRule) {
  for (const char* good : {"a", "a1b2c3d4", "cpu_temp", "disk-2", "ABC"}) EXPECT_TRUE(is_valid_custom_metric_id(good));
  for (const char* bad : {"", "a b", "x;rm", "$(id)", "a\nb", "ü", "123456789012345678901234567890123"})
    EXPECT_FALSE(is_valid_custom_metric_id(bad)) << bad;
}

// For debian, cpu_total is the sum of all eight numbers, 3728158, and cpu_idle is the fourth plus
// the fifth, 3699176 + 23060 = 3722236. Four numbers are enough, so CPU 1 2 3 4 gives a total of
// 10 and an idle of 4, while a line with three changes nothing.
TEST(ProbeOutput, ReadsCapturedOutputs) {
  // Numbers are judged one by one: -5, 1e3, 2.5 and a value above the 64-bit maximum count as 0
  // without spoiling their neighbour, as NET 99999999999999999999 12 shows. A leading plus is
  // accepted. CPU sums stop at UINT64_MAX, where wrapping round would make a huge counter look
  // tiny.
  struct Case {
    const char* what;
    std::string output;
    std::uint64_t cpu_total, cpu_idle, mem_total, mem_available, swap_total, swap_free, disk_total, disk_used, net_rx,
        net_tx;
    double load1;
  } cases[] = {
      {"debian",
       "CPU 4705 356 584 3699176 23060 0 277 0\nMEM 16314908 10483576\nSWAP 2097148 2097148\nLOAD 0.52\n"
       "DISK 30830500 8123456\nNET 1023456 406544\n",
       3728158, 3722236, 16314908, 10483576, 2097148, 2097148, 30830500, 8123456, 1023456, 406544, 0.52},
      {"carriage returns and padding", "  CPU 1 2 3 4\r\nMEM\t100  50\r\n\r\nLOAD   7.5  \r\n", 10, 4, 100, 50, 0, 0, 0,
       0, 0, 0, 7.5},
      {"missing tools: bare tags", "CPU\nMEM 0 0\nSWAP 0 0\nLOAD\nDISK\nNET 0 0\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"three cpu numbers are ignored", "CPU 1 2 3\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"signs and junk numbers", "MEM +1000 -5\nDISK 1e3 2.5\nNET 99999999999999999999 12\n", 0, 0, 1000, 0, 0, 0, 0, 0,
       0, 12, 0},
      {"cpu sum held at the top", "CPU 18446744073709551615 1 0 18446744073709551615 5\n", UINT64_MAX, UINT64_MAX, 0, 0,
       0, 0, 0, 0, 0, 0, 0},
      {"later line wins, unknown tags skipped", "MEM 1 1\nGPU 9 9\nmem 5 5\nMEM 2 1\nLOAD abc\n", 0, 0, 2, 1, 0, 0, 0,
       0, 0, 0, 0},
      {"garbage", std::string("\x01\xff\xfe garbage\n<html>\n", 22) + "CPU a b c d\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"nothing", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"no final line feed", "SWAP 10 4", 0, 0, 0, 0, 10, 4, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_probe_output_at(c.output, 42);
    EXPECT_EQ(r.ts, 42u) << c.what;
    EXPECT_EQ(r.cpu_total, c.cpu_total) << c.what;
    EXPECT_EQ(r.cpu_idle, c.cpu_idle) << c.what;
    EXPECT_EQ(r.mem_total, c.mem_total) << c.what;
    EXPECT_EQ(r.mem_available, c.mem_available) << c.what;
    EXPECT_EQ(r.swap_total, c.swap_total) << c.what;
    EXPECT_EQ(r.swap_free, c.swap_free) << c.what;
    EXPECT_EQ(r.disk_total, c.disk_total) << c.what;
    EXPECT_EQ(r.disk_used, c.disk_used) << c.what;
    EXPECT_EQ(r.net_rx, c.net_rx) << c.what;
    EXPECT_EQ(r.net_tx, c.net_tx) << c.what;
    EXPECT_DOUBLE_EQ(r.load1, c.load1) << c.what;
  }
}

// A block counts once an end marker with its own id follows. c1 meets the end of zz and is
// dropped, the second begin of d1 discards the text collected so far, and e1 stays open and
// swallows the MEM line. Blanks around the whole output go, but the indent inside b1 stays.
TEST(ProbeOutput, CustomBlocks) {
  std::string out =
      "CPU 1 2 3 4\n"
      "  __TSL_C_BEGIN__a1  \n  42 items\n__TSL_C_END__a1\n"
      "__TSL_C_BEGIN__b1\nfirst\n   second  \n\n__TSL_C_END__b1\n"
      "__TSL_C_BEGIN__c1\norphan\n__TSL_C_END__zz\n"
      "__TSL_C_BEGIN__d1\nreplaced\n__TSL_C_BEGIN__d1\nkept\n__TSL_C_END__d1\n"
      "__TSL_C_BEGIN__e1\nnever closed\nMEM 5 5\n";
  auto r = parse_probe_output_at(out, 1);
  EXPECT_EQ(r.custom_outputs.at("a1"), "42 items");
  EXPECT_EQ(r.custom_outputs.at("b1"), "first\n   second");
  EXPECT_EQ(r.custom_outputs.at("d1"), "kept");
  EXPECT_FALSE(r.custom_outputs.contains("c1"));
  EXPECT_FALSE(r.custom_outputs.contains("e1"));
  EXPECT_EQ(r.cpu_total, 10u);
  EXPECT_EQ(r.mem_total, 0u);  // inside the open block
}

// The whole text must be a number: a leading blank, a second dot, a hexadecimal prefix or an
// exponent without digits gives nothing. Overflow is no failure, so 1e400 becomes infinity. NaN is
// checked apart from the table because it compares unequal to itself.
TEST(ProbeFloat, Grammar) {
  struct Case {
    const char* text;
    std::optional<double> want;
  } cases[] = {{"0.52", 0.52}, {"-3.5", -3.5}, {"+2", 2.0},         {".5", 0.5},         {"5.", 5.0},
               {"1e3", 1000},  {"1E-2", 0.01}, {"1e400", INFINITY}, {"-INF", -INFINITY}, {"Infinity", INFINITY},
               {"", {}},       {"-", {}},      {".", {}},           {"1.2.3", {}},       {"0x10", {}},
               {"1e", {}},     {" 1", {}},     {"abc", {}},         {"nan(1)", {}}};
  for (const auto& c : cases) {
    auto v = read_float(c.text);
    ASSERT_EQ(v.has_value(), c.want.has_value()) << c.text;
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.want) << c.text;
    }
  }
  EXPECT_TRUE(std::isnan(*read_float("nan")));
  EXPECT_TRUE(std::isnan(*read_float("-NaN")));
}

ProbeReading reading(std::string_view output, std::uint64_t ts) { return parse_probe_output_at(output, ts); }

const std::vector<std::string> kAllBuiltIns{"cpu", "mem", "swap", "disk", "load", "net"};

// CPU and network figures need two readings. The CPU total grows from 1000 to 1200 and idle from
// 800 to 900, so 100 of 200 ticks were busy: 50 percent. Received bytes grow by 4000 while the
// stamps, in milliseconds, move by 2000, which makes 2000 bytes a second.
TEST(MetricEval, BuiltInsAgainstThePreviousReading) {
  auto first = reading("CPU 100 0 100 800 0 0 0 0\nMEM 1000 -5\nSWAP 0 0\nDISK 0 0\nLOAD nan\nNET 1000 500\n", 10'000);
  auto second =
      reading("CPU 150 0 150 900 0 0 0 0\nMEM +1000 250\nSWAP 200 50\nDISK 100 150\nLOAD 0.52\nNET 5000 100\n", 12'000);
  auto s1 = eval_custom_metric(7, first, std::nullopt, kAllBuiltIns, {});
  EXPECT_EQ(s1.node_id, 7);
  EXPECT_EQ(s1.ts, 10'000u);
  EXPECT_FALSE(s1.values.contains("cpu"));
  EXPECT_FALSE(s1.values.contains("net_in"));
  EXPECT_DOUBLE_EQ(s1.values.at("mem"), 100.0);
  // A swap total of 0 gives 0 percent, whereas a disk total of 0 gives no value at all.
  EXPECT_DOUBLE_EQ(s1.values.at("swap"), 0.0);
  EXPECT_FALSE(s1.values.contains("disk"));
  EXPECT_TRUE(std::isnan(s1.values.at("load")));
  EXPECT_TRUE(s1.errors.empty());
  // JSON has no NaN, so the writer has to put null in its place to keep the record readable.
  EXPECT_NE(record_json(s1).find("\"load\":null"), std::string::npos);

  auto s2 = eval_custom_metric(7, second, first, kAllBuiltIns, {});
  EXPECT_DOUBLE_EQ(s2.values.at("cpu"), 50.0);
  // The second number of MEM and SWAP is what is left, so the used share is (1000 - 250) / 1000
  // and (200 - 50) / 200. For DISK the second number is the used part itself.
  EXPECT_DOUBLE_EQ(s2.values.at("mem"), 75.0);
  EXPECT_DOUBLE_EQ(s2.values.at("swap"), 75.0);
  EXPECT_DOUBLE_EQ(s2.values.at("disk"), 150.0);  // not capped
  EXPECT_DOUBLE_EQ(s2.values.at("load"), 0.52);
  EXPECT_DOUBLE_EQ(s2.values.at("net_in"), 2000.0);
  EXPECT_DOUBLE_EQ(s2.values.at("net_out"), 0.0);  // a counter that went backwards
}

TEST(MetricEval, OnlyEnabledNamesAndEmptyProbe) {
  auto empty = reading("", 5);
  // Names must match exactly, so Cpu and bogus are passed over without an error, and mem listed
  // twice makes one entry. Of the zero totals here, memory's is the one reported as an error.
  auto s = eval_custom_metric(1, empty, empty, {"mem", "swap", "disk", "mem", "Cpu", "bogus"}, {});
  EXPECT_EQ(s.errors.at("mem"), "memtotal=0");
  EXPECT_FALSE(s.values.contains("mem"));
  EXPECT_DOUBLE_EQ(s.values.at("swap"), 0.0);
  EXPECT_FALSE(s.values.contains("disk"));
  EXPECT_EQ(s.values.size(), 1u);
  EXPECT_EQ(s.errors.size(), 1u);
  auto none = eval_custom_metric(1, empty, std::nullopt, {}, {});
  EXPECT_TRUE(none.values.empty() && none.errors.empty() && none.texts.empty());
}

TEST(MetricEval, CustomMetrics) {
  auto m = [](std::string parse, std::optional<std::string> regex = std::nullopt) {
    return CustomMetric{"m", "M", "true", std::move(parse), std::move(regex), "value", std::nullopt};
  };
  // A regex yields group 1 if that group took part in the match, otherwise the whole match. The
  // captured text is trimmed before it is read, so two blanks are reported as an empty string.
  // Over 5000 letters, (a+)+$ could keep a plain backtracking matcher busy practically forever; it
  // must end as an ordinary non-match.
  struct Case {
    // The number parser searches the output for a token and knows no exponent: 1e3 gives 1, .5
    // gives 5 and ver1.2 gives 1.2, but 1.2.3 gives nothing. The 1 in a shell's error message
    // counts as a value too. A parse name that is not known is treated as text.
    CustomMetric metric;
    std::optional<std::string> output;  // none: no block in the output
    std::optional<double> value;
    std::string error;
    std::optional<std::string> text;
  } cases[] = {
      {m("regex", R"(load average:\s*([0-9.]+))"), "load average: 0.15, 0.10", 0.15, "", {}},
      {m("regex", "([a-z]+)"), "abc", {}, "captured value not numeric: invalid float literal", {}},
      {m("regex", R"(x(\s*)y)"), "x  y", {}, "captured value not numeric: cannot parse float from empty string", {}},
      {m("regex", R"(\d+)"), "x 17 y", 17, "", {}},
      {m("regex", R"((a)|(\d+))"), "42", 42, "", {}},  // group 1 took no part: the whole match
      {m("regex", "("), "1", {}, "bad regex: missing ): (", {}},
      {m("regex", "   "), "1", {}, "regex pattern is empty", {}},
      {m("regex"), "1", {}, "regex pattern is empty", {}},
      {m("regex", "z+"), "abc", {}, "regex did not match", {}},
      {m("regex", "(a+)+$"), std::string(5000, 'a') + "!", {}, "regex did not match", {}},
      {m("number"), "temp: -3.5C", -3.5, "", {}},
      {m("number"), "- 5", {}, "no numeric token in output", {}},
      {m("number"), "", {}, "no numeric token in output", {}},
      {m("number"), ".5", 5, "", {}},
      {m("number"), "1e3", 1, "", {}},
      {m("number"), "ver1.2", 1.2, "", {}},
      {m("number"), "1.2.3", {}, "no numeric token in output", {}},
      {m("number"), "sh: 1: nosuchtool: not found", 1, "", {}},
      {m("text"), "  ok  ", {}, "", "ok"},
      {m("whatever"), "  two\nlines ", {}, "", "two\nlines"},
      {m("number"), {}, {}, "no output", {}},
  };
  for (const auto& c : cases) {
    // The map is filled by hand and so skips the output reader's trimming: the trimmed texts
    // expected above come from the evaluation itself. Leaving the entry out stands for a command
    // without a block, which must report no output, unlike an empty output.
    ProbeReading r;
    if (c.output) r.custom_outputs["m"] = *c.output;
    auto s = eval_custom_metric(3, r, std::nullopt, {}, {c.metric});
    std::string what = c.metric.parse + " " + c.metric.regex.value_or("-") + " on " + c.output.value_or("<none>");
    if (c.value) {
      ASSERT_TRUE(s.values.contains("m")) << what;
      EXPECT_DOUBLE_EQ(s.values.at("m"), *c.value) << what;
    } else {
      EXPECT_FALSE(s.values.contains("m")) << what;
    }
    if (c.error.empty()) {
      EXPECT_FALSE(s.errors.contains("m")) << what;
    } else {
      ASSERT_TRUE(s.errors.contains("m")) << what;
      EXPECT_EQ(s.errors.at("m"), c.error) << what;
    }
    if (c.text) {
      EXPECT_EQ(s.texts.at("m"), *c.text) << what;
    }
  }
}

}  // namespace
}  // namespace tessaline::monitor
