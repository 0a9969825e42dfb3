// Throughput of our JSON reader and record writers against nlohmann-json on the same data:
// reading a 1 MiB stored list of custom metrics, and writing 10,000 host records as one answer.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inventory/inventory_records.hpp"
#include "inventory/inventory_response_encoders.hpp"
#include "monitor/monitor_record_readers.hpp"
#include "monitor/monitor_records.hpp"

namespace {

using namespace tessaline;
using inventory::encode_ssh_hosts_response;
using inventory::SshConfigHost;
using monitor::CustomMetric;
using monitor::parse_custom_metrics;

constexpr std::size_t kStoredListBytes = 1 << 20;
constexpr int kHostRecords = 10'000;

// Adds records until the estimated text size reaches 1,048,576 bytes, so the last record may push
// it slightly over. Nothing here is random, so both reader benchmarks get the same text.
std::string stored_metric_list() {
  std::vector<CustomMetric> list;
  std::size_t size = 2;  // the brackets
  for (int i = 0; size < kStoredListBytes; ++i) {
    // The optional fields follow cycles of three and two, so the readers meet every mix: record 0
    // has a regex and a unit, 1 has neither, 2 only a unit, 3 only a regex.
    list.push_back(CustomMetric{"metric-" + std::to_string(i), "Queue length " + std::to_string(i),
                                "cat /var/run/app/queue-" + std::to_string(i) + " | wc -l", "integer",
                                i % 3 == 0 ? std::optional<std::string>("(\\d+)\\s+items") : std::nullopt, "gauge",
                                i % 2 == 0 ? std::optional<std::string>("items") : std::nullopt});
    // The extra 1 stands for the comma between records.
    size += record_json(list.back()).size() + 1;
  }
  std::string text;
  write_record_list(text, list);
  return text;
}

void BM_ReadStoredList_Ours(benchmark::State& state) {
  const std::string text = stored_metric_list();
  for (auto _ : state) {
    auto r = parse_custom_metrics(text);
    // A failed parse marks the benchmark as an error, so a quick failure is not reported as high
    // throughput.
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// nlohmann-json on the same text: parse, then convert each element the obvious way.
void BM_ReadStoredList_Nlohmann(benchmark::State& state) {
  const std::string text = stored_metric_list();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    // Built inside the loop, so its allocation and release are timed along with the parsing.
    std::vector<CustomMetric> out;
    out.reserve(doc.size());
    for (const auto& e : doc) {
      CustomMetric m;
      m.id = e.at("id").get<std::string>();
      m.name = e.at("name").get<std::string>();
      m.command = e.at("command").get<std::string>();
      m.parse = e.at("parse").get<std::string>();
      // at() throws when a key is absent, so this needs an unset optional to be stored as null
      // rather than left out.
      if (!e.at("regex").is_null()) m.regex = e.at("regex").get<std::string>();
      m.display = e.at("display").get<std::string>();
      if (!e.at("unit").is_null()) m.unit = e.at("unit").get<std::string>();
      out.push_back(std::move(m));
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

std::vector<SshConfigHost> host_records() {
  std::vector<SshConfigHost> hosts;
  hosts.reserve(kHostRecords);
  for (int i = 0; i < kHostRecords; ++i) {
    hosts.push_back(SshConfigHost{"web-" + std::to_string(i),
                                  "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                                  static_cast<std::uint16_t>(22 + i % 3), "deploy",
                                  i % 2 ? std::optional<std::string>("~/.ssh/id_ed25519") : std::nullopt,
                                  i % 5 ? std::nullopt : std::optional<std::string>("bastion")});
  }
  return hosts;
}

void BM_WriteHosts_Ours(benchmark::State& state) {
  const auto hosts = host_records();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = encode_ssh_hosts_response(hosts);
    // The same hosts are encoded in each iteration, so the size of the last body can stand for the
    // others.
    bytes = body->size();
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations() * kHostRecords);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// nlohmann-json with ordered objects (the fixed key order), built and then dumped.
void BM_WriteHosts_Nlohmann(benchmark::State& state) {
  const auto hosts = host_records();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Building the tree is timed too, because the other writer also starts from the plain records.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& h : hosts) {
      nlohmann::ordered_json o;
      o["host_alias"] = h.host_alias;
      o["hostname"] = h.hostname;
      o["port"] = h.port;
      o["user"] = h.user;
      // A default-constructed value is null, so an unset field still keeps its key.
      o["identity_file"] = h.identity_file ? nlohmann::ordered_json(*h.identity_file) : nlohmann::ordered_json();
      o["proxy_jump"] = h.proxy_jump ? nlohmann::ordered_json(*h.proxy_jump) : nlohmann::ordered_json();
      list.push_back(std::move(o));
    }
    // Indent -1 gives one compact line, false leaves non-ASCII text unescaped, and replace puts
    // U+FFFD for invalid UTF-8 where the default would throw.
    auto body = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bytes = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations() * kHostRecords);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// Each pair is registered side by side, so its two rows are adjacent in the report.
BENCHMARK(BM_ReadStoredList_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStoredList_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteHosts_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteHosts_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
