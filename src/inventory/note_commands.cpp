// Notes: free texts with a title, listed newest first.
#include "inventory/titled_text_commands.hpp"

namespace tessaline::inventory {

namespace {

constexpr TitledTextTable kNotes{
    .text = "body",
    .add_name = "add_note",
    .edit_name = "edit_note",
    .delete_name = "delete_note",
    .list_name = "get_notes",
    .insert_failed = "[DATABASE] NOTE_INSERT_FAILED: ",
    .insert_sql = "INSERT INTO notes (title, body) VALUES (?1, ?2)",
    .update_failed = "[DATABASE] NOTE_UPDATE_FAILED: ",
    .update_sql = "UPDATE notes SET title=?1, body=?2 WHERE id=?3",
    .delete_failed = "[DATABASE] NOTE_DELETE_FAILED: ",
    .delete_sql = "DELETE FROM notes WHERE id=?1",
    .list_sql = "SELECT id, title, body, uuid FROM notes ORDER BY id DESC",
};

}  // namespace

void register_note_commands(CommandTable& t) { register_titled_text_commands<kNotes>(t); }

}  // namespace tessaline::inventory
