// Sync rounds of a large personal profile against the stand-in cloud service on loopback: the
// first round of a profile of 10,000 servers, then a round after 10 of them changed. Prints, for
// each, the wall time of `sync_now`, the bytes the round sent (the request the stand-in recorded)
// and the process's peak resident memory during the round (VmHWM, reset just before it).
//
//   bench_sync
//
// Every round sends the whole profile and merges the whole cloud copy, so the second round's cost
// is that of the first with the merge finding ten changed records among the 10,000.

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "test_support/fake_cloud.hpp"
#include "test_support/test_app.hpp"
#include "vault/vault.hpp"

namespace {

using namespace tessaline;
using Clock = std::chrono::steady_clock;

constexpr int kServers = 10000;
constexpr int kChanged = 10;
constexpr const char* kEmail = "bench@example.org";
constexpr const char* kPassword = "bench password";

// Starts the peak-memory mark afresh (Linux: writing 5 to clear_refs resets VmHWM).
void reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// One line of /proc/self/status in KiB: "VmHWM:" (the peak) or "VmRSS:" (now).
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

bool run_sql(vault::DbState& db, const std::string& sql) {
  auto conn = db.conn->lock();
  if (!conn || !**conn) return false;
  auto r = (**conn)->exec(sql);
  if (!r) std::fprintf(stderr, "sql: %s\n", r.error().c_str());
  return r.has_value();
}

struct Round {
  double ms = 0;
  std::size_t bytes_sent = 0;
  long before_kib = 0;
  long peak_kib = 0;
  std::string answer;
};

Round measure_round(test::TestApp& app, const test::FakeCloud& fake) {
  Round r;
  // Memory the previous measurement freed goes back first, so the peak is this round's.
  ::malloc_trim(0);
  reset_peak_memory();
  r.before_kib = status_kib("VmRSS:");
  const auto start = Clock::now();
  auto answer = app.call("sync_now", Json::object());
  r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  r.peak_kib = status_kib("VmHWM:");
  r.answer = answer ? *answer : "ERR:" + answer.error();
  for (const auto& q : fake.requests()) {
    if (q.path == "/sync") r.bytes_sent = q.raw.size();
  }
  return r;
}

void print(const char* what, const Round& r) {
  std::printf("%-18s %8.1f ms  %9zu bytes sent  resident %6.1f MiB before, peak %6.1f MiB  %s\n", what, r.ms,
              r.bytes_sent, static_cast<double>(r.before_kib) / 1024.0, static_cast<double>(r.peak_kib) / 1024.0,
              r.answer.c_str());
}

}  // namespace

int main() {
  test::FakeCloud fake;
  if (!fake.ready()) {
    std::fprintf(stderr, "the stand-in cloud service did not start\n");
    return 1;
  }
  fake.add_account(kEmail, kPassword);
  test::TestApp app(std::filesystem::path{}, Endpoints{fake.url(), fake.url(), fake.ca_file(), false});
  auto created = app.call("create_profile", Json{{"name", "large"}, {"password", kPassword}});
  auto login = app.call("cloud_login", Json{{"email", kEmail}, {"password", kPassword}});
  if (!created || !login) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  auto db = app.app.state<vault::DbState>();
  // The servers go in through SQL, so the change triggers stamp them as any command's rows.
  std::string insert =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(kServers) +
      ") INSERT INTO servers (name, host, port, username, password) SELECT 'server-' || i, '10.0.' || (i / 256) || "
      "'.' || (i % 256), 22, 'root', 'secret-' || (i * 7919) FROM n";
  if (!run_sql(*db, "BEGIN") || !run_sql(*db, insert) || !run_sql(*db, "COMMIT")) return 1;

  std::printf("profile of %d servers, one sync round each:\n", kServers);
  print("first sync", measure_round(app, fake));
  if (!run_sql(*db, "UPDATE servers SET notes = 'changed' WHERE id <= " + std::to_string(kChanged))) return 1;
  print("after 10 changes", measure_round(app, fake));
  print("unchanged", measure_round(app, fake));
  return 0;
}
