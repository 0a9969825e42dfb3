#include "monitor/monitor_probe.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <limits>
#include <span>

#include "lib/unicode_space.hpp"

namespace tessaline::monitor {

namespace {

// Every reading is collected on every poll, whatever the configuration: one exec carries them all.
// The awk programs avoid anything beyond POSIX awk, and the script runs under dash and busybox sh.
constexpr std::string_view kBaseProbeScript = R"(
echo CPU $(awk '/^cpu /{print $2,$3,$4,$5,$6,$7,$8,$9}' /proc/stat 2>/dev/null)
echo MEM $(awk '
  /^MemTotal:/   {t=$2}
  /^MemAvailable:/ {a=$2; ok=1}
  /^MemFree:/    {f=$2}
  /^Buffers:/    {b=$2}
  /^Cached:/     {c=$2}
  END {
    # Kernels >= 3.14 have MemAvailable — use it directly. Older kernels
    # only have MemFree, so approximate "available" as Free + Buffers +
    # reclaimable Cached. Slightly optimistic but the best we can do.
    if (ok) print t, a; else print t+0, (f+b+c)+0
  }
' /proc/meminfo 2>/dev/null)
echo SWAP $(awk '
  /^SwapTotal:/{t=$2} /^SwapFree:/{f=$2}
  END {print t+0, f+0}
' /proc/meminfo 2>/dev/null)
echo LOAD $(awk '{print $1; exit}' /proc/loadavg 2>/dev/null)
# Disk usage on root: -k forces 1024-byte blocks so total/used are in KiB,
# which the parser already expects. Skipping -P: busybox 1.x's df doesn't
# always support it, and column ordering ($2 total, $3 used) is the same
# without it on every distro we've seen.
echo DISK $(df -k / 2>/dev/null | awk 'NR==2 {print $2, $3; exit}')
# Network totals across all real interfaces (skip loopback). Tolerates
# both `eth0:` and `  eth0:` formatting variants found in /proc/net/dev.
echo NET $(awk '
  BEGIN{r=0; t=0}
  NR>2 {
    line=$0
    sub(/^[ \t]+/, "", line)
    if (line ~ /^lo:/) next
    gsub(":", " ", line)
    n=split(line, f, /[ \t]+/)
    if (n >= 10) { r += f[2]; t += f[10] }
  }
  END {print r+0, t+0}
' /proc/net/dev 2>/dev/null)
)";

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kMax64 - b ? kMax64 : a + b; }
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Splits at runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t w = unicode_space_len(s.substr(i));
    if (w > 0) {
      i += w;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && unicode_space_len(s.substr(j)) == 0) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// An optional "+" and decimal digits within 64 bits; anything else reads as 0.
std::uint64_t read_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits the text into lines at line feeds, dropping a carriage return before each.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = lf == std::string_view::npos ? text.substr(start) : text.substr(start, lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

void read_tagged_line(ProbeReading& r, std::string_view line) {
  auto words = split_words(line);
  if (words.empty()) return;
  std::string_view tag = words.front();
  std::span<const std::string_view> values(words.data() + 1, words.size() - 1);
  auto at = [&](std::size_t i) { return read_unsigned(values[i]); };
  if (tag == "CPU" && values.size() >= 4) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < values.size(); ++i) total = saturating_add(total, at(i));
    r.cpu_total = total;
    r.cpu_idle = values.size() >= 5 ? saturating_add(at(3), at(4)) : at(3);
  } else if (tag == "MEM" && values.size() >= 2) {
    r.mem_total = at(0);
    r.mem_available = at(1);
  } else if (tag == "SWAP" && values.size() >= 2) {
    r.swap_total = at(0);
    r.swap_free = at(1);
  } else if (tag == "DISK" && values.size() >= 2) {
    r.disk_total = at(0);
    r.disk_used = at(1);
  } else if (tag == "NET" && values.size() >= 2) {
    r.net_rx = at(0);
    r.net_tx = at(1);
  } else if (tag == "LOAD" && !values.empty()) {
    r.load1 = read_float(values[0]).value_or(0.0);
  }
}

double percent(std::uint64_t part, std::uint64_t whole) {
  return static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

void eval_regex(MonitorSample& s, const CustomMetric& m, const std::string& out) {
  std::string pattern = m.regex.value_or("");
  if (trim_unicode(pattern).empty()) {
    s.errors[m.id] = "regex pattern is empty";
    return;
  }
  // Patterns come from users and, through shared profiles, from other people: RE2 matches in
  // linear time whatever the pattern, and keeps its complaints out of standard error.
  RE2::Options options;
  options.set_log_errors(false);
  RE2 re(pattern, options);
  if (!re.ok()) {
    s.errors[m.id] = "bad regex: " + re.error();
    return;
  }
  int groups = std::min(re.NumberOfCapturingGroups(), 1);
  re2::StringPiece found[2];
  if (!re.Match(out, 0, out.size(), RE2::UNANCHORED, found, groups + 1)) {
    s.errors[m.id] = "regex did not match";
    return;
  }
  re2::StringPiece captured = groups == 1 && found[1].data() != nullptr ? found[1] : found[0];
  std::string_view text = trim_unicode(std::string_view(captured.data(), captured.size()));
  auto v = read_float(text);
  if (!v) {
    s.errors[m.id] = std::string("captured value not numeric: ") +
                     (text.empty() ? "cannot parse float from empty string" : "invalid float literal");
    return;
  }
  s.values[m.id] = *v;
}

void eval_number(MonitorSample& s, const CustomMetric& m, const std::string& out) {
  std::size_t start = out.find_first_of("+-0123456789");
  std::optional<double> v;
  if (start != std::string::npos) {
    std::size_t end = start + 1;
    while (end < out.size() && (is_digit(out[end]) || out[end] == '.')) ++end;
    v = read_float(std::string_view(out).substr(start, end - start));
  }
  if (!v) {
    s.errors[m.id] = "no numeric token in output";
    return;
  }
  s.values[m.id] = *v;
}

}  // namespace

bool is_valid_custom_metric_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxCustomMetricIdLength) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-';
  });
}

std::string build_probe_script(const std::vector<CustomMetric>& customs) {
  std::string script(kBaseProbeScript);
  for (const auto& m : customs) {
    if (!is_valid_custom_metric_id(m.id)) continue;
    script += '\n';
    script += "echo " + std::string(kCustomBeginMarker) + m.id + '\n';
    // The command reaches the shell as one quoted word that `eval` parses inside its own subshell:
    // an unbalanced quote, a stray ")" or an open here-document ends there as a syntax error
    // instead of swallowing the blocks after it, and a trailing comment cannot hide the ")".
    script += "( eval '";
    for (char c : m.command) {
      // A NUL would end the exec request at that byte, and every later block with it.
      if (c == '\r' || c == '\0') continue;
      if (c == '\'') {
        script += "'\\''";
      } else {
        script += c;
      }
    }
    script += "' ) 2>/dev/null\n";
    // The end marker starts a line of its own even when the output has no final line feed.
    script += "echo\necho " + std::string(kCustomEndMarker) + m.id + '\n';
  }
  return script;
}

std::uint64_t unix_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

ProbeReading parse_probe_output(std::string_view output) { return parse_probe_output_at(output, unix_millis_now()); }

ProbeReading parse_probe_output_at(std::string_view output, std::uint64_t ts) {
  ProbeReading r;
  r.ts = ts;
  std::vector<std::string_view> plain;
  std::optional<std::string> open_id;
  std::string body;
  for (std::string_view line : split_lines(output)) {
    std::string_view t = trim_unicode(line);
    if (t.size() >= kCustomBeginMarker.size() && t.starts_with(kCustomBeginMarker)) {
      open_id = std::string(t.substr(kCustomBeginMarker.size()));
      body.clear();
      continue;
    }
    if (t.size() >= kCustomEndMarker.size() && t.starts_with(kCustomEndMarker)) {
      if (open_id && t.substr(kCustomEndMarker.size()) == *open_id) {
        r.custom_outputs[*open_id] = std::string(trim_unicode(body));
      }
      open_id.reset();
      body.clear();
      continue;
    }
    if (open_id) {
      if (!body.empty()) body += '\n';
      body += line;
      continue;
    }
    plain.push_back(t);
  }
  for (std::string_view line : plain) {
    if (!line.empty()) read_tagged_line(r, line);
  }
  return r;
}

std::optional<double> read_float(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (equals_ignoring_case(s, "inf") || equals_ignoring_case(s, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool exponent_negative = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    v = exponent_negative ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc() || end != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

MonitorSample eval_custom_metric(std::int32_t node_id, const ProbeReading& cur, const std::optional<ProbeReading>& prev,
                                 const std::vector<std::string>& enabled_metrics,
                                 const std::vector<CustomMetric>& customs) {
  MonitorSample s;
  s.node_id = node_id;
  s.ts = cur.ts;
  auto enabled = [&](std::string_view name) {
    return std::find(enabled_metrics.begin(), enabled_metrics.end(), name) != enabled_metrics.end();
  };
  if (enabled("cpu") && prev && cur.cpu_total > prev->cpu_total) {
    std::uint64_t dt = cur.cpu_total - prev->cpu_total;
    std::uint64_t di = minus(cur.cpu_idle, prev->cpu_idle);
    s.values["cpu"] = percent(minus(dt, di), dt);
  }
  if (enabled("mem")) {
    if (cur.mem_total != 0) {
      s.values["mem"] = percent(minus(cur.mem_total, cur.mem_available), cur.mem_total);
    } else {
      s.errors["mem"] = "memtotal=0";
    }
  }
  if (enabled("swap")) {
    s.values["swap"] = cur.swap_total != 0 ? percent(minus(cur.swap_total, cur.swap_free), cur.swap_total) : 0.0;
  }
  if (enabled("disk") && cur.disk_total != 0) s.values["disk"] = percent(cur.disk_used, cur.disk_total);
  if (enabled("load")) s.values["load"] = cur.load1;
  if (enabled("net") && prev && cur.ts > prev->ts) {
    double seconds = static_cast<double>(cur.ts - prev->ts) / 1000.0;
    s.values["net_in"] = static_cast<double>(minus(cur.net_rx, prev->net_rx)) / seconds;
    s.values["net_out"] = static_cast<double>(minus(cur.net_tx, prev->net_tx)) / seconds;
  }
  for (const auto& m : customs) {
    auto found = cur.custom_outputs.find(m.id);
    if (found == cur.custom_outputs.end()) {
      s.errors[m.id] = "no output";
      continue;
    }
    std::string out(trim_unicode(found->second));
    if (m.parse == "regex") {
      eval_regex(s, m, out);
    } else if (m.parse == "number") {
      eval_number(s, m, out);
    } else {
      s.texts[m.id] = out;
    }
  }
  return s;
}

}  // namespace tessaline::monitor
