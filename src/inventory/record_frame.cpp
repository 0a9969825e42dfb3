// The shared record-command frame: lock, typed column reads, save, monitor stop.
#include "inventory/record_frame.hpp"

#include <cstdio>
#include <limits>

#include "inventory/import_text.hpp"
#include "inventory/inventory.hpp"
#include "lib/row_readers.hpp"

namespace tessaline::inventory {

// Holds the plain functions behind the command templates: finding the profile state, saving after
// a change, reading columns, reporting rows left out of a list and stopping a monitor through a
// hook. The column readers first try SQLite directly for the expected stored type and leave other
// cases to Statement's checked reads, which supply the error text. Text views point into SQLite's
// own memory, so they must be used before the statement moves on.
Result<std::shared_ptr<vault::DbState>> db_state(App& app, const Args& args) {
  return app.states().for_command<vault::DbState>("state", args.command());
}

// The answer is prepared before the save but given only if the save succeeds. Nothing here undoes
// the database change when it fails.
CommandResult save_then(vault::DbState& state, CommandResult answer) {
  if (auto s = vault::save_vault_locked(state); !s) return fail(s.error());
  return answer;
}

// The number of changed rows is not looked at, so an id that matches no row still saves and
// answers null.
CommandResult delete_by_id_command(App& app, const Args& args, std::string_view prefix, std::string_view sql) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  return change_command(app, args, prefix, sql, *id);
}

// A NULL password is answered as JSON null and an empty one as "", so the caller can tell them
// apart.
CommandResult reveal_password_command(App& app, const Args& args, std::string_view sql) {
  auto read = [](const Statement& st) -> Result<std::string> {
    auto pw = st.column_opt_text(0);
    if (!pw) return std::unexpected(pw.error());
    return encode_json(*pw ? Json(**pw) : Json(nullptr));
  };
  return reveal_command(app, args, sql, read);
}

namespace {

Result<std::int32_t> narrow_int32(std::int64_t v, int col) {
  // Compared at 64 bits, before the cast could lose anything: 2147483647 passes, 2147483648 is an
  // error naming the column.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected("Integer " + std::to_string(v) + " out of range at index " + std::to_string(col));
  }
  return static_cast<std::int32_t>(v);
}

// The common case of the reads below, a stored integer, straight from SQLite: long lists read
// tens of thousands of them, and each checked read asks SQLite for the column's type again.
std::optional<std::int64_t> stored_integer(const Statement& st, int col) {
  // The index is checked first, because SQLite leaves a column read out of range undefined. An
  // empty result is no error; it sends the caller to the checked read.
  if (col < 0 || col >= st.column_count() || st.column_type(col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(st.handle(), col);
}

}  // namespace

Result<std::int32_t> column_int32(const Statement& st, int col) {
  if (auto fast = stored_integer(st, col)) return narrow_int32(*fast, col);
  auto v = st.column_int64(col);
  if (!v) return std::unexpected(v.error());
  return narrow_int32(*v, col);
}

// Three outcomes: an error for a wrong type or range, an empty optional for NULL, otherwise the
// number.
Result<std::optional<std::int32_t>> column_opt_int32(const Statement& st, int col) {
  if (auto fast = stored_integer(st, col)) {
    auto n = narrow_int32(*fast, col);
    if (!n) return std::unexpected(n.error());
    return std::optional<std::int32_t>(*n);
  }
  auto v = st.column_opt_int64(col);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::int32_t>{};
  auto n = narrow_int32(**v, col);
  if (!n) return std::unexpected(n.error());
  return std::optional<std::int32_t>(*n);
}

Result<std::optional<std::string_view>> column_opt_text_view(const Statement& st, int col) {
  // An index out of range is given the NULL type here, which is why the NULL case below tests the
  // index again before answering empty.
  const int type = col >= 0 && col < st.column_count() ? st.column_type(col) : SQLITE_NULL;
  if (type == SQLITE_TEXT) {
    // The text is asked for before its byte count, so that the count belongs to the UTF-8 form.
    // Taking the length from SQLite also keeps text with embedded zero bytes whole.
    const auto* p = sqlite3_column_text(st.handle(), col);
    const int n = sqlite3_column_bytes(st.handle(), col);
    return std::optional<std::string_view>(std::in_place, reinterpret_cast<const char*>(p),
                                           static_cast<std::size_t>(n));
  }
  if (type == SQLITE_NULL && col >= 0 && col < st.column_count()) return std::optional<std::string_view>{};
  // Any other value (or index) fails as the copying read does, with its text.
  auto copied = st.column_opt_text(col);
  // The copy is read for its error alone; a view into it would dangle on return.
  if (!copied) return std::unexpected(std::move(copied.error()));
  return std::optional<std::string_view>{};
}

Result<std::string_view> column_text_view(const Statement& st, int col) {
  // Both dereferences hold because the type test has just ruled out an error and a NULL.
  if (col >= 0 && col < st.column_count() && st.column_type(col) == SQLITE_TEXT) return **column_opt_text_view(st, col);
  auto copied = st.column_text(col);
  if (!copied) return std::unexpected(std::move(copied.error()));
  return std::string_view{};
}

void report_unreadable_row(const Statement& st, std::string_view reason) {
  // Stays "none" when the query has no column named uuid or its value is not text.
  std::string uuid = "none";
  for (int i = 0; i < st.column_count(); ++i) {
    const char* name = sqlite3_column_name(st.handle(), i);
    if (!name || std::string_view(name) != "uuid" || st.column_type(i) != SQLITE_TEXT) continue;
    // The uuid may have come from another device: printed bytes only, so it cannot forge lines.
    uuid.clear();
    // Works byte by byte: a line break becomes one '?', a two-byte UTF-8 character becomes two.
    for (char c : column_bytes(st.handle(), i)) uuid += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  std::string line = "[DATABASE] unreadable row left out of the list uuid=" + uuid + ": " + std::string(reason) + "\n";
  std::fputs(line.c_str(), stderr);
}

void set_inventory_hooks(App& app, InventoryHooks hooks) { app.hooks().install(std::move(hooks)); }

asio::awaitable<void> stop_server_monitor(App& app, std::int32_t server_id) {
  // The callable is copied into the coroutine frame, so it lives until the await ends. With no
  // hook installed there is nothing to stop.
  auto stop = app.hooks().get<InventoryHooks>().stop_server_monitor;
  if (stop) co_await stop(app, server_id);
}

void register_commands(CommandTable& t) {
  register_server_commands(t);
  register_server_write_commands(t);
  register_folder_commands(t);
  register_credential_commands(t);
  register_ssh_key_commands(t);
  register_snippet_commands(t);
  register_note_commands(t);
  register_history_commands(t);
  register_import_commands(t);
  register_quick_node_commands(t);
}

}  // namespace tessaline::inventory
