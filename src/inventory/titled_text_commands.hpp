// The commands of a table of titled texts (notes, command snippets): add, edit, delete and list,
// each table with its own command names, column and texts. Internal to the inventory folder.
#pragma once

#include <string_view>

#include "inventory/record_frame.hpp"

namespace tessaline::inventory {

struct TitledTextTable {
  // The text's argument, column and list member, next to "title".
  std::string_view text;
  std::string_view add_name, edit_name, delete_name, list_name;
  std::string_view insert_failed, insert_sql;  // binds title ?1, text ?2
  std::string_view update_failed, update_sql;  // binds title ?1, text ?2, id ?3
  std::string_view delete_failed, delete_sql;  // binds id ?1
  std::string_view list_sql;                   // selects id, title, text, uuid
};

template <const TitledTextTable& T>
CommandResult add_titled_text(App& app, const Args& args) {
  auto title = args.get<std::string>("title");
  if (!title) return fail(title.error());
  auto text = args.get<std::string>(T.text);
  if (!text) return fail(text.error());
  return change_command(app, args, T.insert_failed, T.insert_sql, *title, *text);
}

template <const TitledTextTable& T>
CommandResult edit_titled_text(App& app, const Args& args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto title = args.get<std::string>("title");
  if (!title) return fail(title.error());
  auto text = args.get<std::string>(T.text);
  if (!text) return fail(text.error());
  return change_command(app, args, T.update_failed, T.update_sql, *title, *text, *id);
}

template <const TitledTextTable& T>
CommandResult delete_titled_text(App& app, const Args& args) {
  return delete_by_id_command(app, args, T.delete_failed, T.delete_sql);
}

template <const TitledTextTable& T>
Result<Json> titled_text_row(const Statement& st) {
  auto id = column_int32(st, 0);
  if (!id) return std::unexpected(id.error());
  auto title = st.column_text(1);
  if (!title) return std::unexpected(title.error());
  auto text = st.column_text(2);
  if (!text) return std::unexpected(text.error());
  return Json{{"id", *id}, {"title", *title}, {std::string(T.text), *text}};
}

template <const TitledTextTable& T>
CommandResult list_titled_texts(App& app, const Args& args) {
  return list_command(app, args, T.list_sql, titled_text_row<T>);
}

template <const TitledTextTable& T>
void register_titled_text_commands(CommandTable& t) {
  t.add_spawned(T.add_name, pool_task<add_titled_text<T>>);
  t.add_spawned(T.edit_name, pool_task<edit_titled_text<T>>);
  t.add_spawned(T.delete_name, pool_task<delete_titled_text<T>>);
  t.add_spawned(T.list_name, pool_task<list_titled_texts<T>>);
}

}  // namespace tessaline::inventory
