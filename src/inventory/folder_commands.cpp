// Folders of servers: add, rename, colour, list, and delete together with their servers.
#include <string>

#include "inventory/inventory_row_readers.hpp"
#include "inventory/record_frame.hpp"

namespace tessaline::inventory {

namespace {

CommandResult add_folder(App& app, const Args& args) {
  auto name = args.get<std::string>("name");
  if (!name) return fail(name.error());
  auto parent = args.get_opt<std::int32_t>("parentId");
  if (!parent) return fail(parent.error());
  return change_command(app, args,
                        "[DATABASE] FOLDER_INSERT_FAILED: ", "INSERT INTO folders (name, parent_id) VALUES (?1, ?2)",
                        *name, *parent);
}

CommandResult rename_folder(App& app, const Args& args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto name = args.get<std::string>("name");
  if (!name) return fail(name.error());
  const std::string trimmed(trim_unicode(*name));
  if (trimmed.empty()) return fail("[VALIDATION] FOLDER_NAME_EMPTY");
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  auto rename = [&](Database& db) -> CommandResult {
    if (auto r = run_statement(db, "[DATABASE] FOLDER_RENAME_FAILED: ", "UPDATE folders SET name=?1 WHERE id=?2",
                               trimmed, *id);
        !r)
      return fail(r.error());
    if (db.changes() == 0) return fail("[DATABASE] FOLDER_RENAME_FAILED: no folder with id " + std::to_string(*id));
    return ok_null();
  };
  return locked_change(**state, rename);
}

asio::awaitable<CommandResult> delete_folder(App& app, Args args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) co_return fail(id.error());
  auto state = db_state(app, args);
  if (!state) co_return fail(state.error());

  std::vector<std::int32_t> server_ids;
  auto find_servers = [&]() -> CommandResult {
    auto g = vault::lock_open_database(**state);
    if (!g) return fail(g.error());
    auto st = (**g)->prepare("SELECT id FROM servers WHERE folder_id=?1");
    Result<void> r = st ? st->bind(1, *id) : Result<void>(std::unexpected(st.error()));
    if (!r) return fail("[DATABASE] FOLDER_SERVERS_QUERY_FAILED: " + r.error());
    server_ids = collect_folder_server_ids(st->handle());
    return ok_null();
  };
  CommandResult found = co_await run_on_pool(app, find_servers);
  if (!found) co_return found;
  // Monitors stop with no database lock held: their own map lock must never nest inside it.
  for (std::int32_t server_id : server_ids) co_await stop_server_monitor(app, server_id);
  auto remove = [&](Database& db) -> CommandResult {
    // The servers go first: their folder_id must never name a missing folder.
    if (auto r = run_statement(
            db, "[DATABASE] FOLDER_SERVERS_DELETE_FAILED: ", "DELETE FROM servers WHERE folder_id=?1", *id);
        !r)
      return fail(r.error());
    if (auto r = run_statement(db, "[DATABASE] FOLDER_DELETE_FAILED: ", "DELETE FROM folders WHERE id=?1", *id); !r)
      return fail(r.error());
    return ok_null();
  };
  auto change = [&] { return locked_change(**state, remove); };
  co_return co_await run_on_pool(app, change);
}

Result<Json> folder_row(const Statement& st) {
  auto id = column_int32(st, 0);
  if (!id) return std::unexpected(id.error());
  auto name = st.column_text(1);
  if (!name) return std::unexpected(name.error());
  auto parent = column_opt_int32(st, 2);
  if (!parent) return std::unexpected(parent.error());
  auto color = st.column_opt_text(3);
  if (!color) return std::unexpected(color.error());
  return Json{{"id", *id},
              {"name", *name},
              {"parent_id", *parent ? Json(**parent) : Json(nullptr)},
              {"color", *color ? Json(**color) : Json(nullptr)}};
}

CommandResult get_folders(App& app, const Args& args) {
  return list_command(app, args, "SELECT id, name, parent_id, color, uuid FROM folders", folder_row);
}

CommandResult set_folder_color(App& app, const Args& args) {
  return set_field_command<std::optional<std::string>>(
      app, args, "color", "[DATABASE] FOLDER_COLOR_FAILED: ", "UPDATE folders SET color=?1 WHERE id=?2");
}

}  // namespace

void register_folder_commands(CommandTable& t) {
  t.add_spawned("add_folder", pool_task<add_folder>);
  t.add_spawned("rename_folder", pool_task<rename_folder>);
  t.add_spawned("delete_folder", delete_folder);
  t.add_spawned("get_folders", pool_task<get_folders>);
  t.add_spawned("set_folder_color", pool_task<set_folder_color>);
}

}  // namespace tessaline::inventory
