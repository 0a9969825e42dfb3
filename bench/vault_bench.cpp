// Opening and saving a large profile: 10,000 servers and 100,000 history rows. Key derivation is
// left out (it is a fixed Argon2id cost per open); reported are the time of the rest and the
// process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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
    (void)db.exec("BEGIN");
    auto s = db.prepare("INSERT INTO servers (name, host, port, username, password) VALUES (?1, ?2, 22, 'root', ?3)");
    for (int i = 0; i < 10000; ++i) {
      s->reset();
      (void)s->bind_all("server-" + std::to_string(i),
                        "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                        "secret-" + std::to_string(i * 7919));
      (void)s->run();
    }
    auto h = db.prepare(
        "INSERT INTO cmd_history (server_id, server_name, command, ts, exit_code) VALUES (?1, ?2, ?3, ?4, 0)");
    for (int i = 0; i < 100000; ++i) {
      h->reset();
      (void)h->bind_all(std::int64_t{i % 10000 + 1}, "server-" + std::to_string(i % 10000),
                        "systemctl status service-" + std::to_string(i % 97), std::int64_t{1700000000000 + i});
      (void)h->run();
    }
    (void)db.exec("COMMIT");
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

void BM_SaveLargeProfile(benchmark::State& state) {
  auto& p = profile();
  for (auto _ : state) {
    auto r = vault::write_vault_file(p.db, p.key, p.salt, p.file);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(p.file)) / (1024.0 * 1024.0);
  report_peak(state);
}
BENCHMARK(BM_SaveLargeProfile)->Unit(benchmark::kMillisecond);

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
