// Opening and saving a large profile: 10,000 servers and 100,000 history rows. Key derivation is
// left out (it is a fixed Argon2id cost per open, never part of a save); reported are the time of
// the rest and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "large_profile.hpp"
#include "sync/sync.hpp"
#include "vault/schema.hpp"
#include "vault/vault_file.hpp"

namespace {

using namespace tessaline;

struct LargeProfile {
  vault::Database db;
  vault::VaultKey key;
  vault::VaultSalt salt{};
  std::filesystem::path file;

  LargeProfile() : db(std::move(*vault::Database::open_memory())) {
    key.bytes.fill(5);
    salt.fill(6);
    file = std::filesystem::temp_directory_path() / ("tessaline-bench-" + std::to_string(::getpid()) + ".tessaline");
    (void)vault::create_fresh_schema(db);
    bench::fill_large_profile(db);
  }
  ~LargeProfile() { std::filesystem::remove(file); }
};

LargeProfile& profile() {
  static LargeProfile p;
  return p;
}

void report_peak(benchmark::State& state) {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

long minor_faults() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// Fresh memory costs a page fault per page touched, on some machines more than the copying itself.
void save_in_loop(benchmark::State& state, vault::Database& db, const LargeProfile& p) {
  const long faults_before = minor_faults();
  for (auto _ : state) {
    auto r = vault::write_vault_file(db, p.key, p.salt, p.file);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["page_faults"] =
      benchmark::Counter(static_cast<double>(minor_faults() - faults_before), benchmark::Counter::kAvgIterations);
}

void BM_SaveLargeProfile(benchmark::State& state) {
  auto& p = profile();
  save_in_loop(state, p.db, p);
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(p.file)) / (1024.0 * 1024.0);
  report_peak(state);
}
BENCHMARK(BM_SaveLargeProfile)->Unit(benchmark::kMillisecond);

// The same profile as an open leaves it: loaded from its image, as every profile is once it has a
// file (the save above is of a profile made in memory, as only a new profile's first saves are).
void BM_SaveOpenedLargeProfile(benchmark::State& state) {
  auto& p = profile();
  sqlite3_int64 size = 0;
  unsigned char* raw = sqlite3_serialize(p.db.handle(), "main", &size, 0);
  auto buf = vault::copy_to_sqlite_buffer(std::span<const std::uint8_t>(raw, static_cast<std::size_t>(size)));
  sqlite3_free(raw);
  auto db = vault::Database::open_memory();
  sqlite3_deserialize(db->handle(), "main", buf->data, buf->size, buf->size,
                      SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
  save_in_loop(state, *db, p);
  report_peak(state);
}
BENCHMARK(BM_SaveOpenedLargeProfile)->Unit(benchmark::kMillisecond);

// Everything an open does after the key is known: header, decryption, decompression, loading,
// migrations and the change-tracking set-up.
void BM_OpenLargeProfile(benchmark::State& state) {
  auto& p = profile();
  (void)vault::write_vault_file(p.db, p.key, p.salt, p.file);
  for (auto _ : state) {
    std::ifstream in(p.file, std::ios::binary);
    std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto h = vault::check_vault_header(content);
    auto plain = vault::decrypt_blob(h->ciphertext, h->nonce, p.key);
    auto image = vault::inflate_vault(*plain);
    auto db = vault::Database::open_memory();
    auto buf = vault::copy_to_sqlite_buffer(*image);
    sqlite3_deserialize(db->handle(), "main", buf->data, buf->size, buf->size,
                        SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
    (void)vault::migrate_schema(*db);
    auto clock = sync::new_hlc_clock("bench", 0);
    (void)sync::register_sync_functions(*db, clock);
    (void)sync::backfill_sync_uuids(*db);
    (void)sync::setup_sync_schema(*db);
    (void)sync::get_or_create_dek(*db);
    benchmark::DoNotOptimize(db);
  }
  report_peak(state);
}
BENCHMARK(BM_OpenLargeProfile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
