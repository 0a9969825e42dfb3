// Command snippets: titled command texts kept for reuse.
#include "inventory/titled_text_commands.hpp"

namespace tessaline::inventory {

namespace {

// The shared handlers bind title, text and id in that order, so the placeholders must keep it.
// text names both the argument and the listed member, and has to agree with the column spelled out
// in the SQL.
constexpr TitledTextTable kSnippets{
    .text = "content",
    .add_name = "add_command",
    .edit_name = "edit_command",
    .delete_name = "delete_command",
    .list_name = "get_commands",
    .insert_failed = "[DATABASE] COMMAND_INSERT_FAILED: ",
    .insert_sql = "INSERT INTO commands (title, content) VALUES (?1, ?2)",
    .update_failed = "[DATABASE] COMMAND_UPDATE_FAILED: ",
    .update_sql = "UPDATE commands SET title=?1, content=?2 WHERE id=?3",
    .delete_failed = "[DATABASE] COMMAND_DELETE_FAILED: ",
    .delete_sql = "DELETE FROM commands WHERE id=?1",
    .list_sql = "SELECT id, title, content, uuid FROM commands",
};

}  // namespace

// The table is a template argument, so the handlers are instantiated for it.
void register_snippet_commands(CommandTable& t) { register_titled_text_commands<kSnippets>(t); }

}  // namespace tessaline::inventory
