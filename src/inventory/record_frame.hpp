// The frame every saved-inventory command runs in: take the profile's connection lock (with the
// two fixed refusals), run bound statements, release, then save the profile file, all of it on the
// blocking pool; and the shapes the commands share on top of it (one-statement changes, field
// setters, lists, reveals). Internal to the inventory folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/response_encoders.hpp"
#include "lib/unicode_space.hpp"
#include "vault/vault.hpp"

namespace tessaline::inventory {

using vault::Database;
using vault::Statement;

inline constexpr std::string_view kNoRows = "Query returned no rows";

// The managed DbState for a command.
Result<std::shared_ptr<vault::DbState>> db_state(App& app, const Args& args);

// After a change: saves the profile (the caller no longer holds the connection lock) and answers
// `answer`, or the save's own error text. This and everything below that takes the connection
// lock block: they run on the blocking pool (pool_task, run_on_pool), never on a runtime thread.
CommandResult save_then(vault::DbState& state, CommandResult answer);

// Runs one statement with its values bound to ?1..; a failure is `prefix` plus SQLite's text.
template <class... Ts>
Result<void> run_statement(Database& db, std::string_view prefix, std::string_view sql, const Ts&... values) {
  auto r = db.execute(sql, values...);
  if (!r) return std::unexpected(std::string(prefix) + r.error());
  return {};
}

// The change commands: lock, run `body` on the connection, release, then save and give body's
// answer. A failed body answers its own error and nothing is saved.
template <class Body>
CommandResult locked_change(vault::DbState& state, Body body) {
  CommandResult answer;
  {
    auto g = vault::lock_open_database(state);
    if (!g) return fail(g.error());
    answer = body(***g);
    if (!answer) return answer;
  }
  return save_then(state, std::move(answer));
}

// The one-statement change commands: lock, run, release, save, answer null.
template <class... Ts>
CommandResult change_command(vault::DbState& state, std::string_view prefix, std::string_view sql,
                             const Ts&... values) {
  auto run = [&](Database& db) -> CommandResult {
    if (auto r = run_statement(db, prefix, sql, values...); !r) return fail(r.error());
    return ok_null();
  };
  return locked_change(state, run);
}

// The same, looking up the command's profile first.
template <class... Ts>
CommandResult change_command(App& app, const Args& args, std::string_view prefix, std::string_view sql,
                             const Ts&... values) {
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  return change_command(**state, prefix, sql, values...);
}

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// One argument: a std::optional type reads an optional one (absent or null is none).
template <class T>
Result<T> read_arg(const Args& args, std::string_view key) {
  if constexpr (kIsOptional<T>)
    return args.get_opt<typename T::value_type>(key);
  else
    return args.get<T>(key);
}

// The row deletes: "id", then `sql` with the id as ?1.
CommandResult delete_by_id_command(App& app, const Args& args, std::string_view prefix, std::string_view sql);

// The one-field setters: "id", then the value under `key`, then `sql` with the value as ?1 and the
// id as ?2.
template <class T>
CommandResult set_field_command(App& app, const Args& args, std::string_view key, std::string_view prefix,
                                std::string_view sql) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto value = read_arg<T>(args, key);
  if (!value) return fail(value.error());
  return change_command(app, args, prefix, sql, *value, *id);
}

// Query that must give exactly one row: the prepared statement positioned on it, or the error
// ("Query returned no rows" when there is none).
template <class... Ts>
Result<Statement> query_one_row(Database& db, std::string_view sql, const Ts&... values) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(values...); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(kNoRows));
  return std::move(*st);
}

// Column reads with the widths the records use: a value outside the signed 32-bit range is an
// error like any other wrong stored type.
Result<std::int32_t> column_int32(const Statement& st, int col);
Result<std::optional<std::int32_t>> column_opt_int32(const Statement& st, int col);

// Text columns read in place, without a copy: the view holds until the statement steps on. The
// errors are those of Statement::column_text and column_opt_text.
Result<std::optional<std::string_view>> column_opt_text_view(const Statement& st, int col);
Result<std::string_view> column_text_view(const Statement& st, int col);

// True when the optional text is present and not empty.
inline bool has_text(const std::optional<std::string>& v) { return v && !v->empty(); }
inline bool has_text(const std::optional<std::string_view>& v) { return v && !v->empty(); }

inline constexpr std::string_view kRowFetchFailed = "[DATABASE] ROW_FETCH_FAILED: ";
inline constexpr std::string_view kRevealFailed = "[DATABASE] REVEAL_FAILED: ";
inline constexpr std::string_view kRowsMoved = "the rows changed while the list was written";

// Writes the line that says a row was left out of a list: the row's uuid (the query's column
// named "uuid", when it has one) and why it could not be read.
void report_unreadable_row(const Statement& st, std::string_view reason);

// What a list does with a row whose values cannot be read.
enum class UnreadableRow {
  kFailsTheList,
  // Left out with a line on standard error naming it (report_unreadable_row): a row of a kind
  // its reader refuses, stored by an older build or received from elsewhere, must never hide the
  // rest of a list, nor itself from deletion.
  kLeftOut,
};

// Steps through every row of a prepared query, each made an object by `to_json`; a failed step,
// or a failed read unless such rows are left out, is `prefix` plus its text.
template <class RowFn>
Result<std::vector<Json>> collect_rows(Statement& st, std::string_view prefix, RowFn to_json,
                                       UnreadableRow unreadable = UnreadableRow::kFailsTheList) {
  std::vector<Json> rows;
  while (true) {
    auto row = st.step();
    if (!row) return std::unexpected(std::string(prefix) + row.error());
    if (!*row) return rows;
    auto obj = to_json(std::as_const(st));
    if (!obj && unreadable == UnreadableRow::kLeftOut) {
      report_unreadable_row(st, obj.error());
      continue;
    }
    if (!obj) return std::unexpected(std::string(prefix) + obj.error());
    rows.push_back(std::move(*obj));
  }
}

// The list commands: lock, run `sql`, make each row an object, release, answer the list. A failed
// prepare is `prepare_prefix` plus SQLite's text; a failed step is "[DATABASE] ROW_FETCH_FAILED: ";
// an unreadable row is left out (UnreadableRow::kLeftOut).
template <class RowFn>
CommandResult list_command(App& app, const Args& args, std::string_view sql, RowFn to_json,
                           std::string_view prepare_prefix = {}) {
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  std::vector<Json> rows;
  {
    auto g = vault::lock_open_database(**state);
    if (!g) return fail(g.error());
    auto st = (**g)->prepare(sql);
    if (!st) return fail(std::string(prepare_prefix) + st.error());
    auto r = collect_rows(*st, kRowFetchFailed, to_json, UnreadableRow::kLeftOut);
    if (!r) return fail(r.error());
    rows = std::move(*r);
  }
  return encode_json_list_response(std::move(rows));
}

// Where one row of a written list goes: its place in the list's order (two integers compared in
// turn), its size as text and, once the order is known, where its text starts in the answer.
struct WrittenRow {
  std::int64_t first = 0;
  std::int64_t second = 0;
  std::size_t size = 0;
  std::size_t offset = 0;
};

// The same for a list whose rows `write_row` writes as JSON text at the end of a buffer (writing
// nothing for a row it cannot read) rather than as objects. A first pass over `scan_sql` (the
// rows and columns of `ordered_sql` in the table's own order) measures every row and reads its
// place in the order (`order_key`); the rows are then ordered here, and a second pass over the
// same scan writes each at its place in a buffer of exactly the answer's size, with room for the
// transport's envelope. A large list thus never sits in memory as objects, nor in a buffer grown
// by doubling, is never copied to be sent, and is never sorted by SQLite, whose sort would carry
// every column along. When a row's key is not two integers (a value of another kind, which SQLite
// orders by its own rules), the second pass reads `ordered_sql` instead and appends in its order.
template <class WriteRow, class OrderKey>
CommandResult written_list_command(App& app, const Args& args, std::string_view ordered_sql, std::string_view scan_sql,
                                   WriteRow write_row, OrderKey order_key, std::string_view prepare_prefix = {}) {
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  auto g = vault::lock_open_database(**state);
  if (!g) return fail(g.error());
  auto scan = (**g)->prepare(scan_sql);
  if (!scan) return fail(std::string(prepare_prefix) + scan.error());
  std::vector<WrittenRow> rows;
  bool keys_known = true;
  std::string row;
  while (true) {
    auto more = scan->step();
    if (!more) return fail(std::string(kRowFetchFailed) + more.error());
    if (!*more) break;
    row.clear();
    if (!write_row(std::as_const(*scan), row)) continue;
    std::optional<std::pair<std::int64_t, std::int64_t>> key = order_key(std::as_const(*scan));
    if (!key) keys_known = false;
    rows.push_back(WrittenRow{key ? key->first : 0, key ? key->second : 0, row.size(), 0});
  }
  std::size_t size = 2 + (rows.empty() ? 0 : rows.size() - 1);  // the brackets and commas
  for (const auto& r : rows) size += r.size;
  std::string body;
  body.reserve(size + kAnswerEnvelopeRoom);
  if (!keys_known) {
    auto st = (**g)->prepare(ordered_sql);
    if (!st) return fail(std::string(prepare_prefix) + st.error());
    body += '[';
    while (true) {
      auto more = st->step();
      if (!more) return fail(std::string(kRowFetchFailed) + more.error());
      if (!*more) break;
      const std::size_t mark = body.size();
      if (mark > 1) body += ',';
      if (auto written = write_row(std::as_const(*st), body); !written) {
        body.resize(mark);
        report_unreadable_row(*st, written.error());
      }
    }
    body += ']';
    return body;
  }
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&rows](std::size_t a, std::size_t b) {
    return std::tie(rows[a].first, rows[a].second) < std::tie(rows[b].first, rows[b].second);
  });
  std::size_t at = 1;
  for (std::size_t i : order) {
    rows[i].offset = at;
    at += rows[i].size + 1;
  }
  body.resize(size, ',');
  body.front() = '[';
  body.back() = ']';
  auto rescan = (**g)->prepare(scan_sql);
  if (!rescan) return fail(std::string(prepare_prefix) + rescan.error());
  std::size_t next = 0;
  while (true) {
    auto more = rescan->step();
    if (!more) return fail(std::string(kRowFetchFailed) + more.error());
    if (!*more) break;
    row.clear();
    if (auto written = write_row(std::as_const(*rescan), row); !written) {
      report_unreadable_row(*rescan, written.error());
      continue;
    }
    // The connection lock is held throughout, so the scan meets the same rows again.
    if (next >= rows.size() || rows[next].size != row.size())
      return fail(std::string(kRowFetchFailed).append(kRowsMoved));
    body.replace(rows[next++].offset, row.size(), row);
  }
  return body;
}

// The reveal commands: the one row of "id" from `sql` (the id as ?1), read under the lock by
// `read` into the answer text. A missing row or failed read is "[DATABASE] REVEAL_FAILED: " plus
// its text.
template <class ReadFn>
CommandResult reveal_command(App& app, const Args& args, std::string_view sql, ReadFn read) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  auto g = vault::lock_open_database(**state);
  if (!g) return fail(g.error());
  auto st = query_one_row(***g, sql, *id);
  if (!st) return fail(std::string(kRevealFailed) + st.error());
  Result<std::string> answer = read(std::as_const(*st));
  if (!answer) return fail(std::string(kRevealFailed) + answer.error());
  return std::move(*answer);
}

// A stored password, or null: the first column of the row `sql` gives.
CommandResult reveal_password_command(App& app, const Args& args, std::string_view sql);

// Runs `body` (a callable answering a CommandResult) on the blocking pool and resumes with its
// answer. Everything a saved-inventory command does under the profile's locks goes this way: the
// locks are blocking mutexes that a save holds for its whole write, and a change ends with that
// save (serialise, compress, encrypt, write, flush to disk); neither may hold up a runtime thread,
// which terminals and the other sessions share. The caller awaits at once, so `body` outlives the
// job.
template <class Body>
asio::awaitable<CommandResult> run_on_pool(App& app, Body& body) {
  auto job = [&body]() -> CommandResult { return body(); };
  CommandResult answer = co_await run_blocking(app.runtime().blocking_pool(), std::move(job));
  co_return answer;
}

// Wraps a plain body as a task that runs it whole on the blocking pool, so the table holds no
// capturing lambdas.
template <CommandResult (*F)(App&, const Args&)>
asio::awaitable<CommandResult> pool_task(App& app, Args args) {
  auto body = [&app, &args] { return F(app, args); };
  co_return co_await run_on_pool(app, body);
}

// Stops one server's live monitor, if it has one; never fails.
asio::awaitable<void> stop_server_monitor(App& app, std::int32_t server_id);

// Registration of each command family.
void register_server_commands(CommandTable& t);
void register_server_write_commands(CommandTable& t);
void register_folder_commands(CommandTable& t);
void register_credential_commands(CommandTable& t);
void register_ssh_key_commands(CommandTable& t);
void register_snippet_commands(CommandTable& t);
void register_note_commands(CommandTable& t);
void register_history_commands(CommandTable& t);
void register_import_commands(CommandTable& t);
void register_quick_node_commands(CommandTable& t);

}  // namespace tessaline::inventory
