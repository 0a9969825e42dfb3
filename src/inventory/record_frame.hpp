// The frame every saved-inventory command runs in: take the profile's connection lock (with the
// two fixed refusals), run bound statements, release, then save the profile file. Internal to the
// inventory folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatch.hpp"
#include "lib/response_encoders.hpp"
#include "vault/vault.hpp"

namespace tessaline::inventory {

using ConnGuard = vault::ConnectionLock::Guard;
using vault::Database;
using vault::Statement;

inline constexpr std::string_view kLockFailed = "[STATE] LOCK_FAILED";
inline constexpr std::string_view kDbNotInitialized = "[STATE] DATABASE_NOT_INITIALIZED";
inline constexpr std::string_view kNoRows = "Query returned no rows";

// The held connection lock of an open profile. `poisoned` and `closed` are the command's own texts
// for a refused lock and for no open profile.
Result<ConnGuard> lock_connection(vault::DbState& state, std::string_view poisoned = kLockFailed,
                                  std::string_view closed = kDbNotInitialized);

// The managed DbState for a command.
Result<std::shared_ptr<vault::DbState>> db_state(App& app, const Args& args);

// After a change: saves the profile (the caller no longer holds the connection lock) and answers
// `answer`, or the save's own error text.
CommandResult save_then(vault::DbState& state, CommandResult answer);

// Runs one statement with its values bound to ?1..; a failure is `prefix` plus SQLite's text.
template <class... Ts>
Result<void> run_statement(Database& db, std::string_view prefix, std::string_view sql, const Ts&... values) {
  auto r = db.execute(sql, values...);
  if (!r) return std::unexpected(std::string(prefix) + r.error());
  return {};
}

// The one-statement change commands: lock, run, release, save, answer null.
template <class... Ts>
CommandResult change_command(vault::DbState& state, std::string_view prefix, std::string_view sql,
                             const Ts&... values) {
  {
    auto g = lock_connection(state);
    if (!g) return fail(g.error());
    if (auto r = run_statement(***g, prefix, sql, values...); !r) return fail(r.error());
  }
  return save_then(state, ok_null());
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

// True when the optional text is present and not empty.
inline bool has_text(const std::optional<std::string>& v) { return v && !v->empty(); }

// Trims the characters Unicode counts as white space from both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);

// Wraps a plain body as a runtime task, so the table holds no capturing lambdas.
template <CommandResult (*F)(App&, const Args&)>
asio::awaitable<CommandResult> as_task(App& app, Args args) {
  co_return F(app, args);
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
