// Shared pieces of the vault tests: private temporary folders, profile files built from SQL with
// a key derived once per password, and small queries on the open profile.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/test_app.hpp"
#include "vault/key_derivation.hpp"
#include "vault/vault.hpp"

namespace tessaline::test {

// Runs a query on the open profile; the first column of every row as text (NULL as "NULL"), none
// when no profile is open.
inline std::vector<std::string> first_column(vault::DbState& db, const std::string& sql) {
  std::vector<std::string> out;
  auto g = db.conn->lock();
  if (!g || !**g) return out;
  auto st = (**g)->prepare(sql);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error());
  if (!st) return out;
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    const unsigned char* t = sqlite3_column_text(st->handle(), 0);
    out.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
  }
  return out;
}

inline std::filesystem::path fresh_dir(const std::string& label) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("tessaline-vault-" + std::to_string(::getpid()) + "-" + label + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// One Argon2id derivation per password for the whole test program: fixtures share the salt.
struct FixtureKey {
  vault::VaultKey key;
  vault::VaultSalt salt{};
};
inline const FixtureKey& fixture_key(const std::string& password) {
  static std::mutex m;
  static std::map<std::string, FixtureKey> cache;
  std::lock_guard lock(m);
  auto it = cache.find(password);
  if (it == cache.end()) {
    FixtureKey k;
    for (std::size_t i = 0; i < k.salt.size(); ++i) k.salt[i] = static_cast<std::uint8_t>(0xA0 + i);
    std::string pw = password;
    auto derived = vault::derive_key_now(pw, k.salt);
    EXPECT_TRUE(derived.has_value());
    k.key = *derived;
    it = cache.emplace(password, k).first;
  }
  return it->second;
}

// Writes a profile file whose database is what `sql` builds.
inline void write_fixture(const std::filesystem::path& file, const std::string& password, const std::string& sql) {
  auto db = vault::Database::open_memory();
  ASSERT_TRUE(db.has_value());
  auto r = db->exec(sql);
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto& k = fixture_key(password);
  std::filesystem::create_directories(file.parent_path());
  auto w = vault::write_vault_file(*db, k.key, k.salt, file);
  ASSERT_TRUE(w.has_value()) << w.error();
}

// A started app with its own data folder.
struct VaultApp {
  explicit VaultApp(const std::string& label) : dir(fresh_dir(label)), t(dir) {}
  ~VaultApp() {
    t.runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::shared_ptr<vault::DbState> db() { return t.app.state<vault::DbState>(); }
  std::filesystem::path profile(const std::string& name) { return dir / "profiles" / (name + ".tessaline"); }
  CommandResult call(const std::string& name, Json args = Json::object()) { return t.call(name, std::move(args)); }

  // Runs a query on the open profile; the first column of every row as text (NULL as "NULL").
  std::vector<std::string> column(const std::string& sql) { return first_column(*db(), sql); }
  void exec(const std::string& sql) {
    auto g = db()->conn->lock();
    ASSERT_TRUE(g && **g);
    auto r = (**g)->exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  std::filesystem::path dir;
  TestApp t;
};

}  // namespace tessaline::test
