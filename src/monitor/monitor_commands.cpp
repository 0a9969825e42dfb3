// The monitor's commands: which servers are monitored and what is measured on each, pausing and
// resuming their poll tasks, and the monitor settings. Each command changes the profile database
// first (under the connection lock, never held across a wait), saves the profile, and only then
// touches the registry; monitor_remove takes the live entry away before anything else.
#include <map>

#include "lib/command_helpers.hpp"
#include "lib/record_readers.hpp"
#include "monitor/monitor.hpp"
#include "monitor/monitor_poll.hpp"
#include "monitor/monitor_record_readers.hpp"
#include "monitor/monitor_registry.hpp"
#include "monitor/monitor_response_encoders.hpp"
#include "monitor/monitor_row_readers.hpp"
#include "monitor/monitor_storage.hpp"
#include "ssh_manager/connection_params.hpp"
#include "vault/vault.hpp"

namespace tessaline::monitor {

namespace {

using vault::Database;
using Guard = vault::ConnectionLock::Guard;

// Given when the connection lock itself cannot be taken. monitor_get_settings returns this text
// directly as well, since it locks without take_database.
constexpr const char* kLockPoisoned = "lock";
constexpr const char* kDbNotReady = "db not ready";

// read_list_row reads these columns by position, 0 to 6, so a change of order here must be made
// there too. The inner join leaves out a config whose server row does not exist, and the sort
// ignores case for ASCII letters.
constexpr const char* kListSql =
    "SELECT mc.node_id, s.name, s.host, s.port, mc.enabled_metrics, mc.custom_metrics, mc.paused\n"
    "FROM monitor_configs mc\n"
    "JOIN servers s ON s.id = mc.node_id\n"
    "ORDER BY s.name COLLATE NOCASE";
constexpr const char* kDeleteConfigSql = "DELETE FROM monitor_configs WHERE node_id=?1";
constexpr const char* kResumeAllSql = "UPDATE monitor_configs SET paused = 0";
constexpr const char* kPauseAllSql = "UPDATE monitor_configs SET paused = 1";
constexpr const char* kNodeIdsSql = "SELECT node_id FROM monitor_configs";

// The returned guard holds the connection lock until it goes out of scope. That is why the
// coroutines below call this inside a block of their own, which ends before the next co_await.
std::expected<Guard, std::string> take_database(vault::DbState& db) {
  return vault::lock_open_database(db, kLockPoisoned, kDbNotReady);
}

// The caller must have checked the result of take_database first: nothing is tested here before
// the two dereferences.
Database& database(Guard& g) { return **g; }

// The whole profile is written on the blocking pool, after every lock of the command is gone.
asio::awaitable<std::expected<void, std::string>> save_profile(App& app, const std::shared_ptr<vault::DbState>& db) {
  // db is a reference to the caller's shared pointer. It stays valid across the wait because each
  // caller keeps that pointer in a local variable and awaits this call at once.
  const vault::VaultWriteOptions options{};
  co_return co_await vault::save_vault_file(app.runtime().blocking_pool(), db, options);
}

std::string not_in_list(std::int32_t id) { return "Node " + std::to_string(id) + " is not in the monitor list"; }

// Yields a value only for a column stored as an integer. The type is tested first because SQLite's
// own column functions convert: NULL would read as 0 and the text '22abc' as 22.
std::optional<std::int32_t> column_int32(const vault::Statement& st, int col) {
  if (st.column_type(col) != SQLITE_INTEGER) return std::nullopt;
  auto v = st.column_int64(col);
  // The range is tested before the cast. A stored 2147483648 gives no value instead of wrapping
  // round to a negative id or port.
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

// A NULL, a number or a blob gives no value, so the caller decides what stands in for it.
std::optional<std::string> column_text(const vault::Statement& st, int col) {
  if (st.column_type(col) != SQLITE_TEXT) return std::nullopt;
  auto v = st.column_text(col);
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::optional<MonitorNode> read_list_row(const vault::Statement& st) {
  MonitorNode n;
  auto id = column_int32(st, 0);
  auto name = column_text(st, 1);
  auto host = column_text(st, 2);
  auto port = column_int32(st, 3);
  auto enabled = column_text(st, 4);
  auto paused = column_int32(st, 6);
  // Column 5, the custom metrics, is not among the required ones. If one of the others is missing
  // or has the wrong type, there is no node for this row.
  if (!id || !name || !host || !port || !enabled || !paused) return std::nullopt;
  n.node_id = *id;
  n.name = std::move(*name);
  n.host = std::move(*host);
  n.port = *port;
  // The default set stands in only when the text cannot be parsed. A list that parses is kept as
  // it is, even when it is empty.
  n.enabled_metrics = parse_string_list(*enabled).value_or(default_enabled_metrics());
  // NULL is read as an empty JSON list, and text that cannot be parsed also ends as no custom
  // metrics, so this column never costs the server its place in the list.
  std::string customs = column_text(st, 5).value_or("[]");
  n.custom_metrics = parse_custom_metrics(customs).value_or(std::vector<CustomMetric>{});
  n.paused = *paused != 0;
  return n;
}

// Live status over stored rows, in row order; entries without a row are not listed.
std::vector<MonitorNode> merge_monitor_status(std::vector<MonitorNode> rows,
                                              const std::map<std::int32_t, MonitorStatus>& live) {
  // With rows for servers 3 and 7 and live entries for 7 and 9, server 3 keeps the status fields a
  // new MonitorNode has, 7 gets its live status, and 9 does not appear.
  for (auto& row : rows) {
    auto it = live.find(row.node_id);
    if (it == live.end()) continue;
    row.connected = it->second.connected;
    row.last_error = it->second.last_error;
    row.last_sample_ts = it->second.last_sample_ts;
    row.outage_since_ms = it->second.outage_since_ms;
  }
  return rows;
}

// Joins two sources: what is configured comes from the database, how it is doing comes from the
// running tasks. The rows are copied out first, so the lock is gone before the snapshot is
// awaited.
asio::awaitable<CommandResult> monitor_list(App& app, Args args) {
  (void)args;
  auto db = app.state<vault::DbState>();
  std::vector<MonitorNode> rows;
  {
    auto g = take_database(*db);
    if (!g) co_return fail(g.error());
    auto st = database(*g).prepare(kListSql);
    if (!st) co_return fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      // A row that cannot be read is skipped and the rest are still listed.
      if (auto n = read_list_row(*st)) rows.push_back(std::move(*n));
    }
  }
  auto map = app.state<MonitorMap>();
  auto snapshots = co_await monitor_snapshot_all(*map);
  std::map<std::int32_t, MonitorStatus> live;
  // Indexed by server id for the merge. The key is read before the assignment moves the entry's
  // contents out.
  for (auto& s : snapshots) live[s.node_id] = std::move(s);
  co_return encode_monitor_list_response(merge_monitor_status(std::move(rows), live));
}

// Stores the server as paused, with the default metrics and no custom ones, and starts no poll
// task. Polling begins with monitor_resume or monitor_resume_all.
asio::awaitable<CommandResult> monitor_add(App& app, Args args) {
  auto id = args.get<std::int32_t>("nodeId");
  if (!id) co_return fail(id.error());
  auto db = app.state<vault::DbState>();
  {
    auto g = take_database(*db);
    if (!g) co_return fail(g.error());
    // The result is used only as a test: a server whose connection details cannot be resolved gets
    // no row.
    auto params = ssh::resolve_connection(database(*g), *id);
    if (!params) co_return fail(params.error());
    auto r = upsert_monitor_config(database(*g), *id, default_enabled_metrics(), {}, true);
    if (!r) co_return fail(r.error());
  }
  auto saved = co_await save_profile(app, db);
  if (!saved) co_return fail(saved.error());
  co_return ok_null();
}

asio::awaitable<CommandResult> monitor_remove(App& app, Args args) {
  auto id = args.get<std::int32_t>("nodeId");
  if (!id) co_return fail(id.error());
  auto map = app.state<MonitorMap>();
  // If a later step fails, the live entry is already gone while the stored row may remain. The
  // server then still shows in the list, without live status.
  co_await monitor_remove_node(*map, *id);
  auto db = app.state<vault::DbState>();
  {
    auto g = take_database(*db);
    if (!g) co_return fail(g.error());
    // Deleting a row that does not exist is no error in SQLite, so removing a server that is not
    // monitored still saves the profile and succeeds.
    auto r = database(*g).execute(kDeleteConfigSql, static_cast<std::int64_t>(*id));
    if (!r) co_return fail(r.error());
  }
  auto saved = co_await save_profile(app, db);
  if (!saved) co_return fail(saved.error());
  co_return ok_null();
}

// Rewrites one of the node's two lists, keeping the other and the stored pause flag.
std::expected<void, std::string> store_lists(vault::DbState& db, std::int32_t id,
                                             const std::optional<std::vector<std::string>>& metrics,
                                             const std::optional<std::vector<CustomMetric>>& customs) {
  // This function is not a coroutine, so the guard is released on return, before its callers go on
  // to await the save.
  auto g = take_database(db);
  if (!g) return std::unexpected(g.error());
  auto stored = read_monitor_config(database(*g), id);
  // With no stored config, the row is built from the default metrics, no custom ones and the
  // paused flag. Setting a list for an unlisted server therefore writes a paused row for it.
  MonitorConfig c = stored.value_or(MonitorConfig{default_enabled_metrics(), {}, true});
  // The test is for presence, not for content: nullopt keeps the stored list, while an empty list
  // replaces it.
  if (metrics) c.enabled_metrics = *metrics;
  if (customs) c.custom_metrics = *customs;
  return upsert_monitor_config(database(*g), id, c.enabled_metrics, c.custom_metrics, c.paused);
}

asio::awaitable<CommandResult> monitor_set_metrics(App& app, Args args) {
  auto id = args.get<std::int32_t>("nodeId");
  if (!id) co_return fail(id.error());
  auto metrics = parse_string_list_arg(args, "metrics");
  if (!metrics) co_return fail(metrics.error());
  auto db = app.state<vault::DbState>();
  // The list is copied into the optional parameter, so it is still whole for the live update
  // below.
  if (auto r = store_lists(*db, *id, *metrics, std::nullopt); !r) co_return fail(r.error());
  auto saved = co_await save_profile(app, db);
  if (!saved) co_return fail(saved.error());
  auto map = app.state<MonitorMap>();
  // Reached only after a successful save. When storing or saving fails, the live entry is not
  // given the new list.
  co_await monitor_update_metrics(*map, *id, *metrics);
  co_return ok_null();
}

asio::awaitable<CommandResult> monitor_set_custom_metrics(App& app, Args args) {
  auto id = args.get<std::int32_t>("nodeId");
  if (!id) co_return fail(id.error());
  auto customs = parse_custom_metrics_arg(args);
  if (!customs) co_return fail(customs.error());
  // The id is written into the probe's marker lines, so it must keep to the name rule.
  for (const auto& m : *customs) {
    // The whole list is checked before anything is stored, so one bad id refuses all of it. For
    // example, 'disk 1' contains a space, which the rule in the message does not allow.
    if (!is_valid_custom_metric_id(m.id))
      co_return fail("invalid custom metric id `" + m.id + "`: use 1 to " + std::to_string(kMaxCustomMetricIdLength) +
                     " letters, digits, '_' or '-'");
  }
  auto db = app.state<vault::DbState>();
  if (auto r = store_lists(*db, *id, std::nullopt, *customs); !r) co_return fail(r.error());
  auto saved = co_await save_profile(app, db);
  if (!saved) co_return fail(saved.error());
  auto map = app.state<MonitorMap>();
  co_await monitor_update_custom_metrics(*map, *id, *customs);
  co_return ok_null();
}

// What a poll task is started with, read under the connection lock.
struct StartDetails {
  // Held by value, so the details can still be used after the lock is released and while the start
  // is awaited.
  MonitorConfig config;
  std::string name;
  ssh::ConnectTarget params;
};

// Called when monitor_set_paused has returned false. d is a reference and must outlive the wait,
// which holds because the callers keep it in a local variable. The connection lock is passed on as
// a shared pointer, not held.
asio::awaitable<void> start_node(App& app, std::int32_t id, const StartDetails& d) {
  auto db = app.state<vault::DbState>();
  auto map = app.state<MonitorMap>();
  auto settings = app.state<MonitorSettingsState>();
  co_await monitor_start_node(app, *map, db->conn, settings, id, d.name, d.params, d.config.enabled_metrics,
                              d.config.custom_metrics, false);
}

asio::awaitable<CommandResult> monitor_resume(App& app, Args args) {
  auto id = args.get<std::int32_t>("nodeId");
  if (!id) co_return fail(id.error());
  auto db = app.state<vault::DbState>();
  StartDetails d;
  {
    // The config, name and connection details are all read under this one guard, so they belong to
    // the same state of the database.
    auto g = take_database(*db);
    if (!g) co_return fail(g.error());
    auto config = read_monitor_config(database(*g), *id);
    // A server without a config is an error here, while monitor_pause lets it pass.
    if (!config) co_return fail(not_in_list(*id));
    // The row is written whole, so both lists are passed back unchanged and only the pause flag
    // differs. This must come before config is moved from below.
    auto r = upsert_monitor_config(database(*g), *id, config->enabled_metrics, config->custom_metrics, false);
    if (!r) co_return fail(r.error());
    d.config = std::move(*config);
    d.name = lookup_node_name(database(*g), *id);
    auto params = ssh::resolve_connection(database(*g), *id);
    if (!params) co_return fail(params.error());
    d.params = std::move(*params);
  }
  auto saved = co_await save_profile(app, db);
  if (!saved) co_return fail(saved.error());
  auto map = app.state<MonitorMap>();
  // An existing entry is tried first. Only when this returns false is a task started from the
  // details read above, so a server that was merely paused does not get a second one.
  auto unpaused = co_await monitor_set_paused(*map, *id, false);
  if (!unpaused) co_await start_node(app, *id, d);
  co_return ok_null();
}

asio::awaitable<CommandResult> monitor_pause(App& app, Args args) {
  auto id = args.get<std::int32_t>("nodeId");
  if (!id) co_return fail(id.error());
  auto db = app.state<vault::DbState>();
  {
    auto g = take_database(*db);
    if (!g) co_return fail(g.error());
    // With no stored config there is nothing to write, and the command still goes on to the save
    // and the live entry and reports success.
    if (auto config = read_monitor_config(database(*g), *id)) {
      auto r = upsert_monitor_config(database(*g), *id, config->enabled_metrics, config->custom_metrics, true);
      if (!r) co_return fail(r.error());
    }
  }
  auto saved = co_await save_profile(app, db);
  if (!saved) co_return fail(saved.error());
  // The result of the call below is dropped on purpose: the stored flag already records the pause,
  // whether or not an entry was there to take it.
  auto map = app.state<MonitorMap>();
  (void)co_await monitor_set_paused(*map, *id, true);
  co_return ok_null();
}

asio::awaitable<CommandResult> monitor_resume_all(App& app, Args args) {
  (void)args;
  auto db = app.state<vault::DbState>();
  std::vector<std::int32_t> ids;
  {
    auto g = take_database(*db);
    if (!g) co_return fail(g.error());
    // One statement clears every flag, and the ids are read under the same guard, so they are the
    // ids of exactly the rows just changed.
    if (auto r = database(*g).exec(kResumeAllSql); !r) co_return fail(r.error());
    auto st = database(*g).prepare(kNodeIdsSql);
    if (!st) co_return fail(st.error());
    ids = collect_monitored_node_ids(st->handle());
  }
  auto saved = co_await save_profile(app, db);
  if (!saved) co_return fail(saved.error());
  auto map = app.state<MonitorMap>();
  for (std::int32_t id : ids) {
    // A server whose entry could be unpaused needs nothing more. The others go through the same
    // start as in monitor_resume.
    if (co_await monitor_set_paused(*map, id, false)) continue;
    StartDetails d;
    {
      // The lock is taken afresh for each server, because start_node waits and the guard must be
      // gone by then. The details are read now, not before the save, so they include changes made
      // in between.
      auto g = take_database(*db);
      if (!g) co_return fail(g.error());
      d.config = read_monitor_config(database(*g), id).value_or(MonitorConfig{default_enabled_metrics(), {}, false});
      d.name = lookup_node_name(database(*g), id);
      auto params = ssh::resolve_connection(database(*g), id);
      if (!params) co_return fail(params.error());
      d.params = std::move(*params);
    }
    co_await start_node(app, id, d);
  }
  co_return ok_null();
}

asio::awaitable<CommandResult> monitor_pause_all(App& app, Args args) {
  (void)args;
  auto db = app.state<vault::DbState>();
  {
    auto g = take_database(*db);
    if (!g) co_return fail(g.error());
    if (auto r = database(*g).exec(kPauseAllSql); !r) co_return fail(r.error());
  }
  auto saved = co_await save_profile(app, db);
  if (!saved) co_return fail(saved.error());
  auto map = app.state<MonitorMap>();
  // Where monitor_pause sets a flag on one entry, this goes through the whole map at once.
  // Resuming afterwards relies on the path that starts a new task when monitor_set_paused returns
  // false.
  co_await monitor_stop_all(*map);
  co_return ok_null();
}

asio::awaitable<CommandResult> monitor_get_settings(App& app, Args args) {
  (void)args;
  auto db = app.state<vault::DbState>();
  std::optional<MonitorSettings> stored;
  {
    // take_database is not used because a database that is not open is no error here: the answer
    // then comes from the live copy alone. Only a failed lock ends the command.
    auto g = db->conn->lock();
    if (!g) co_return fail(kLockPoisoned);
    if (**g) stored = load_monitor_settings(***g);
  }
  auto managed = app.state<MonitorSettingsState>();
  if (stored) {
    auto s = co_await managed->settings.lock();
    // The stored settings are taken over only while the live copy still equals the defaults. Once
    // it differs in any field it is left alone, so reading the settings does not undo a change
    // already in effect.
    if (*s == MonitorSettings{}) *s = *stored;
  }
  MonitorSettings copy;
  {
    // The guard above ended with its block, so the lock can be taken again. The settings are
    // copied out to keep this second hold short, with the encoding done after it.
    auto s = co_await managed->settings.lock();
    copy = *s;
  }
  co_return encode_monitor_settings_response(copy);
}

asio::awaitable<CommandResult> monitor_set_settings(App& app, Args args) {
  auto wanted = parse_monitor_settings_arg(args);
  if (!wanted) co_return fail(wanted.error());
  // The bounded values are what is stored, used live and returned, so the caller sees the settings
  // in effect, which can differ from those it sent.
  MonitorSettings bounded = clamp_monitor_settings(*wanted);
  auto db = app.state<vault::DbState>();
  {
    auto g = take_database(*db);
    if (!g) co_return fail(g.error());
    if (auto r = store_monitor_settings(database(*g), bounded); !r) co_return fail(r.error());
  }
  auto saved = co_await save_profile(app, db);
  if (!saved) co_return fail(saved.error());
  auto managed = app.state<MonitorSettingsState>();
  {
    // The live copy changes only after the save has succeeded, and the connection lock is no
    // longer held while this one is awaited.
    auto s = co_await managed->settings.lock();
    *s = bounded;
  }
  co_return encode_monitor_settings_response(bounded);
}

}  // namespace

// The strings are the names under which the commands are looked up. They are separate from the
// function names, so renaming a function leaves its command as it was.
void register_commands(CommandTable& t) {
  t.add_spawned("monitor_list", monitor_list);
  t.add_spawned("monitor_add", monitor_add);
  t.add_spawned("monitor_remove", monitor_remove);
  t.add_spawned("monitor_set_metrics", monitor_set_metrics);
  t.add_spawned("monitor_set_custom_metrics", monitor_set_custom_metrics);
  t.add_spawned("monitor_resume", monitor_resume);
  t.add_spawned("monitor_pause", monitor_pause);
  t.add_spawned("monitor_resume_all", monitor_resume_all);
  t.add_spawned("monitor_pause_all", monitor_pause_all);
  t.add_spawned("monitor_get_settings", monitor_get_settings);
  t.add_spawned("monitor_set_settings", monitor_set_settings);
}

}  // namespace tessaline::monitor
