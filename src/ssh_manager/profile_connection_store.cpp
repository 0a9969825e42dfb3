#include "ssh_manager/profile_connection_store.hpp"

#include "ssh_manager/connection_params.hpp"
#include "ssh_manager/ssh_manager.hpp"
#include "ssh_manager/tunnel_origin.hpp"

namespace tessaline::ssh {

namespace {

using vault::Database;

constexpr const char* kLookupSql = "SELECT fingerprint, key_type FROM known_hosts WHERE host=?1 AND port=?2";
constexpr const char* kReplaceSql =
    "DELETE FROM known_hosts WHERE host=?1 AND port=?2 AND (key_type=?3 OR key_type IS NULL)";
constexpr const char* kStoreSql = "INSERT INTO known_hosts (host, port, fingerprint, key_type) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kContainsSql = "SELECT 1 FROM known_hosts WHERE host=?1 AND port=?2 AND fingerprint=?3";

// Runs `body` with the open database under the connection lock; the lock's own failures become
// the connection request's fixed texts.
template <class F>
auto with_open_database(vault::ConnectionLock& lock, F&& body) -> decltype(body(std::declval<Database&>())) {
  auto guard = vault::lock_open_database(lock);
  if (!guard) return std::unexpected(guard.error());
  return body(***guard);
}

}  // namespace

KnownHostsLookup ProfileKnownHosts::lookup(const std::string& host, std::uint16_t port) {
  KnownHostsLookup out;
  auto guard = conn_->lock();
  if (!guard) {
    out.poisoned = true;
    return out;
  }
  if (!**guard) return out;
  Database& db = ***guard;
  auto st = db.prepare(kLookupSql);
  // A statement that fails part-way ends the scan; what was read before still counts.
  if (!st || !st->bind_all(host, static_cast<std::int64_t>(port))) return out;
  for (;;) {
    auto row = st->step();
    if (!row || !*row) break;
    KnownHostRow r;
    if (auto fp = st->column_text(0)) r.fingerprint = std::move(*fp);
    if (auto kt = st->column_opt_text(1)) r.key_type = std::move(*kt);
    out.rows.push_back(std::move(r));
  }
  return out;
}

bool ProfileKnownHosts::save(const std::string& host, std::uint16_t port, const std::string& fingerprint,
                             const std::string& key_type, const std::vector<std::string>& replaced_types) {
  auto guard = conn_->lock();
  if (!guard || !**guard) return false;
  Database& db = ***guard;
  const auto p = static_cast<std::int64_t>(port);
  auto steps = [&]() -> vault::DbResult<void> {
    if (auto r = db.exec("BEGIN"); !r) return r;
    for (const auto& replaced : replaced_types) {
      if (auto r = db.execute(kReplaceSql, host, p, replaced); !r) return r;
    }
    if (auto r = db.execute(kStoreSql, host, p, fingerprint, key_type); !r) return r;
    return db.exec("COMMIT");
  };
  if (steps()) return true;
  (void)db.exec("ROLLBACK");
  return false;
}

bool ProfileKnownHosts::contains(const std::string& host, std::uint16_t port, const std::string& fingerprint) {
  auto guard = conn_->lock();
  if (!guard || !**guard) return false;
  auto st = (***guard).prepare(kContainsSql);
  if (!st || !st->bind_all(host, static_cast<std::int64_t>(port), fingerprint)) return false;
  auto row = st->step();
  return row && *row;
}

std::expected<ConnectTarget, std::string> ProfileConnectionStore::read_target(std::int32_t server_id) {
  return with_open_database(*conn_, [&](Database& db) {
    auto target = read_connect_target(db, server_id);
    if (target) target->tunnels_of_another_member = saved_by_another_member(db, server_id);
    return target;
  });
}

std::expected<std::optional<ConnectTarget>, std::string> ProfileConnectionStore::resolve_login(std::int32_t server_id) {
  return with_open_database(*conn_, [&](Database& db) { return ssh::resolve_login(db, server_id); });
}

void install_profile_connection_store(App& app) {
  set_connection_store_factory(app, [](App& connecting) -> std::shared_ptr<ConnectionStore> {
    auto db = connecting.states().find<vault::DbState>();
    if (!db) return nullptr;
    return std::make_shared<ProfileConnectionStore>(db->conn);
  });
}

}  // namespace tessaline::ssh
