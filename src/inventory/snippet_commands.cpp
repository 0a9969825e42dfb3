// Command snippets: titled command texts kept for reuse.
#include "inventory/record_frame.hpp"

namespace tessaline::inventory {

namespace {

CommandResult add_command(App& app, const Args& args) {
  auto title = args.get<std::string>("title");
  if (!title) return fail(title.error());
  auto content = args.get<std::string>("content");
  if (!content) return fail(content.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  return change_command(**state,
                        "[DATABASE] COMMAND_INSERT_FAILED: ", "INSERT INTO commands (title, content) VALUES (?1, ?2)",
                        *title, *content);
}

CommandResult edit_command(App& app, const Args& args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto title = args.get<std::string>("title");
  if (!title) return fail(title.error());
  auto content = args.get<std::string>("content");
  if (!content) return fail(content.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  return change_command(**state,
                        "[DATABASE] COMMAND_UPDATE_FAILED: ", "UPDATE commands SET title=?1, content=?2 WHERE id=?3",
                        *title, *content, *id);
}

CommandResult delete_command(App& app, const Args& args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  return change_command(**state, "[DATABASE] COMMAND_DELETE_FAILED: ", "DELETE FROM commands WHERE id=?1", *id);
}

CommandResult get_commands(App& app, const Args& args) {
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  std::vector<Json> rows;
  {
    auto g = lock_connection(**state);
    if (!g) return fail(g.error());
    auto st = (**g)->prepare("SELECT id, title, content FROM commands");
    if (!st) return fail(st.error());
    while (true) {
      auto row = st->step();
      if (!row) return fail("[DATABASE] ROW_FETCH_FAILED: " + row.error());
      if (!*row) break;
      auto id = column_int32(*st, 0);
      if (!id) return fail("[DATABASE] ROW_FETCH_FAILED: " + id.error());
      auto title = st->column_text(1);
      if (!title) return fail("[DATABASE] ROW_FETCH_FAILED: " + title.error());
      auto content = st->column_text(2);
      if (!content) return fail("[DATABASE] ROW_FETCH_FAILED: " + content.error());
      rows.push_back(Json{{"id", *id}, {"title", *title}, {"content", *content}});
    }
  }
  return encode_json_list_response(std::move(rows));
}

}  // namespace

void register_snippet_commands(CommandTable& t) {
  t.add_spawned("add_command", as_task<add_command>);
  t.add_spawned("edit_command", as_task<edit_command>);
  t.add_spawned("delete_command", as_task<delete_command>);
  t.add_spawned("get_commands", as_task<get_commands>);
}

}  // namespace tessaline::inventory
