// Notes: free texts with a title, listed newest first.
#include "inventory/record_frame.hpp"

namespace tessaline::inventory {

namespace {

CommandResult add_note(App& app, const Args& args) {
  auto title = args.get<std::string>("title");
  if (!title) return fail(title.error());
  auto body = args.get<std::string>("body");
  if (!body) return fail(body.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  return change_command(**state, "[DATABASE] NOTE_INSERT_FAILED: ", "INSERT INTO notes (title, body) VALUES (?1, ?2)",
                        *title, *body);
}

CommandResult edit_note(App& app, const Args& args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto title = args.get<std::string>("title");
  if (!title) return fail(title.error());
  auto body = args.get<std::string>("body");
  if (!body) return fail(body.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  return change_command(**state, "[DATABASE] NOTE_UPDATE_FAILED: ", "UPDATE notes SET title=?1, body=?2 WHERE id=?3",
                        *title, *body, *id);
}

CommandResult delete_note(App& app, const Args& args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  return change_command(**state, "[DATABASE] NOTE_DELETE_FAILED: ", "DELETE FROM notes WHERE id=?1", *id);
}

CommandResult get_notes(App& app, const Args& args) {
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  std::vector<Json> rows;
  {
    auto g = lock_connection(**state);
    if (!g) return fail(g.error());
    auto st = (**g)->prepare("SELECT id, title, body FROM notes ORDER BY id DESC");
    if (!st) return fail(st.error());
    while (true) {
      auto row = st->step();
      if (!row) return fail("[DATABASE] ROW_FETCH_FAILED: " + row.error());
      if (!*row) break;
      auto id = column_int32(*st, 0);
      if (!id) return fail("[DATABASE] ROW_FETCH_FAILED: " + id.error());
      auto title = st->column_text(1);
      if (!title) return fail("[DATABASE] ROW_FETCH_FAILED: " + title.error());
      auto body = st->column_text(2);
      if (!body) return fail("[DATABASE] ROW_FETCH_FAILED: " + body.error());
      rows.push_back(Json{{"id", *id}, {"title", *title}, {"body", *body}});
    }
  }
  return encode_json_list_response(std::move(rows));
}

}  // namespace

void register_note_commands(CommandTable& t) {
  t.add_spawned("add_note", as_task<add_note>);
  t.add_spawned("edit_note", as_task<edit_note>);
  t.add_spawned("delete_note", as_task<delete_note>);
  t.add_spawned("get_notes", as_task<get_notes>);
}

}  // namespace tessaline::inventory
