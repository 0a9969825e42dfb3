// Server records: the frame's refusals, the list form, field edits, add/edit, order, copies and
// removal, each on a real open profile.
#include <fstream>

#include "lib/response_encoders.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "test_support/inventory_test_support.hpp"
#include "tunnel/tunnel_registry.hpp"

namespace tessaline::test {
namespace {

// With the profile closed, the assertions walk a command's refusals in the order they are reached:
// the arguments are read first, then come the command's own checks that need no database, and only
// then is the closed profile reported. Moving a check across the database lookup changes which
// error a caller sees here.
TEST(RecordFrame, ArgumentAndProfileRefusals) {
  InventoryApp a("frame", /*open=*/false);
  EXPECT_EQ(a.call("set_server_color", obj({})),
            "ERR:invalid args `id` for command `set_server_color`: command set_server_color missing required key id");
  // An id is taken only as a whole JSON number that fits in 32 bits. 2147483648 is one past the
  // largest such value, 3.5 has a fraction, "3" is text, and 1e3 is refused although it equals
  // 1000, because it is held as a floating-point number.
  for (Json bad : {Json(2147483648LL), Json(3.5), Json("3"), Json(1e3)}) {
    auto r = a.call("set_server_color", obj({{"id", bad}}));
    EXPECT_TRUE(r.starts_with("ERR:invalid args `id` for command `set_server_color`: ")) << r;
  }
  // Checks before the database still come first; then the closed profile is reported.
  EXPECT_EQ(a.call("rename_folder", obj({{"id", 1}, {"name", "  "}})), "ERR:[VALIDATION] FOLDER_NAME_EMPTY");
  EXPECT_EQ(a.call("cmd_history_add", obj({{"serverName", "x"}, {"command", " \t "}})), "ERR:[HISTORY] EMPTY_COMMAND");
  // Each of these calls has arguments that pass, so the closed profile is what remains to report.
  // Even an empty reorder list needs an open profile, and the empty title and content of
  // add_command are not refused ahead of the state error.
  for (auto [name, args] : std::vector<std::pair<std::string, Json>>{
           {"get_servers", obj({})},
           {"set_server_color", obj({{"id", 1}})},
           {"reorder_servers", obj({{"ids", Json::array()}})},
           {"get_folders", obj({})},
           {"get_credentials", obj({})},
           {"get_ssh_keys", obj({})},
           {"generate_ssh_key", obj({{"name", "k"}})},
           {"get_notes", obj({})},
           {"add_command", obj({{"title", ""}, {"content", ""}})},
           {"cmd_history_add", obj({{"serverName", "x"}, {"command", "ls"}})},
           {"cmd_history_list", obj({})},
       }) {
    EXPECT_EQ(a.call(name, args), "ERR:[STATE] DATABASE_NOT_INITIALIZED") << name;
  }
  // This command reports a closed profile with a code of its own, so it stands outside the table
  // above.
  EXPECT_EQ(a.call("set_editor_label", obj({{"label", "me"}})), "ERR:[STATE] DB_NOT_OPEN");
}

// The change is made in the open database before the profile is written to disk, and a failed
// write does not roll it back. The caller gets the error, yet the note with id 1 is listed
// afterwards.
TEST(RecordFrame, FailedSaveAnswersItsErrorButKeepsTheChange) {
  InventoryApp a("save-fails");
  // The save writes a temporary file beside the profile; a plain file in place of the folder
  // makes that write fail.
  std::filesystem::remove_all(a.v.dir / "profiles");
  // The unnamed stream is closed at the end of this statement, so the plain file is in place
  // before the next command tries to save.
  std::ofstream(a.v.dir / "profiles") << "x";
  auto r = a.call("add_note", obj({{"title", "t"}, {"body", "b"}}));
  EXPECT_TRUE(r.starts_with("ERR:")) << r;
  // A closed profile also answers with "ERR:", so the prefix alone would not show that the save
  // was what failed.
  EXPECT_NE(r, "ERR:[STATE] DATABASE_NOT_INITIALIZED");
  EXPECT_EQ(a.call("get_notes"), R"([{"body":"b","id":1,"title":"t"}])");
}

// An exception that unwinds through a held guard leaves the connection lock poisoned. From then on
// reads and writes alike are refused, since the data may have been left half changed.
TEST(RecordFrame, PoisonedLockRefusesEveryLaterCommand) {
  InventoryApp a("poisoned");
  try {
    // The guard has to be a named local: a temporary would release the lock at the end of this
    // line, and the throw below would no longer happen while it is held.
    auto g = a.v.db()->conn->lock();
    throw std::runtime_error("fault while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(a.call("get_servers"), "ERR:[STATE] LOCK_FAILED");
  EXPECT_EQ(a.call("add_folder", obj({{"name", "f"}})), "ERR:[STATE] LOCK_FAILED");
  EXPECT_EQ(a.call("cmd_history_list"), "ERR:[STATE] LOCK_FAILED");
  EXPECT_EQ(a.call("set_editor_label", obj({{"label", "x"}})), "ERR:[STATE] LOCK_CONN");
}

// Eight changes are queued against a lock the test holds, a command that needs no profile is
// answered meanwhile, and after the release each change must still complete with success.
TEST(RecordFrame, ChangesWaitingForTheProfileLeaveTheRuntimeFree) {
  InventoryApp a("runtime-free");
  const std::int64_t id = a.add_server();
  // More changes than the runtime has threads wait behind the held connection lock, as they wait
  // behind a save's write to disk; meanwhile the runtime still answers a command that needs no
  // profile.
  constexpr int kChanges = 8;
  std::vector<std::future<CommandResult>> answers;
  {
    // The inner block sets how long the lock is held. It must end before the answers are
    // collected, because waiting on a future with the lock still held would never return.
    auto held = a.v.db()->conn->lock();
    ASSERT_TRUE(held.has_value());
    for (int i = 0; i < kChanges; ++i) {
      // The callback runs after this loop pass has ended, so it shares ownership of the promise; a
      // promise on the stack would be gone by then.
      auto done = std::make_shared<std::promise<CommandResult>>();
      answers.push_back(done->get_future());
      // With i from 0 to 7 this gives a full six-digit colour, such as "#000003" for 3. From 10 on
      // the text would grow a digit too long.
      const std::string color = "#00000" + std::to_string(i);
      dispatch_command(a.v.t.app, a.v.t.table, "set_server_color",
                       Args("set_server_color", obj({{"id", id}, {"color", color}})),
                       [done](CommandResult r) { done->set_value(std::move(r)); });
    }
    // This call blocks until it is answered. If the queued changes occupied the runtime's threads,
    // the test would hang here instead of failing an assertion.
    EXPECT_EQ(a.call("list_profiles"), R"(["inv"])");
  }
  for (auto& answer : answers) {
    auto r = answer.get();
    EXPECT_EQ(r ? *r : "ERR:" + r.error(), "null");
  }
  // Which of the eight changes is written last is not fixed, so only the part common to their
  // colours is checked.
  EXPECT_TRUE(a.one("SELECT color FROM servers").starts_with("#00000"));
}

TEST(ServerList, RowFormDefaultsAndNoPassword) {
  InventoryApp a("list");
  EXPECT_EQ(a.call("get_servers"), "[]");
  // The NULLs are written out so that the defaults expected below come from the list command and
  // not from the table's column defaults.
  a.exec(
      "INSERT INTO servers (id, name, host, port, password, proxy_type, auth_type, tunnels, mirrors, notes, "
      "run_on_connect, autostart, position) VALUES (7, 'bare', 'h', 22, NULL, NULL, NULL, NULL, '[]', '', '', 0, 3)");
  a.exec(
      "INSERT INTO servers (id, name, host, port, password, proxy_port, tunnels, autostart, position) "
      "VALUES (8, 'pw', 'h2', 2222, 'hunter2', 0, '[{\"type\":\"L\"}]', 5, 3)");
  auto body = a.call("get_servers");
  // The whole answer is searched, so the password may not leak through some other member either.
  EXPECT_EQ(body.find("hunter2"), std::string::npos);
  // Members are written in alphabetical order, which puts auth_type first although the query reads
  // the id first.
  EXPECT_TRUE(body.starts_with("[{\"auth_type\":")) << body;
  auto list = Json::parse(body);
  ASSERT_EQ(list.size(), 2u);
  const Json& bare = list[0];
  EXPECT_EQ(bare["id"], 7);
  EXPECT_EQ(bare["username"], "");
  EXPECT_EQ(bare["proxy_host"], "");
  EXPECT_EQ(bare["proxy_type"], "none");
  EXPECT_EQ(bare["proxy_port"], 1080);
  EXPECT_EQ(bare["auth_type"], "vault");
  EXPECT_EQ(bare["tunnels"], "[]");
  EXPECT_EQ(bare["has_password"], false);
  EXPECT_TRUE(bare["color"].is_null());
  EXPECT_TRUE(bare["folder_id"].is_null());
  EXPECT_EQ(list[1]["has_password"], true);
  EXPECT_EQ(list[1]["proxy_port"], 0);
  EXPECT_EQ(list[1]["autostart"], true);
  EXPECT_EQ(list[1]["tunnels"], "[{\"type\":\"L\"}]");
  // This pins the number of members in an entry, so adding or dropping one in the list has to be
  // matched here and in the reference object below.
  EXPECT_EQ(list[0].size(), 23u);

  // A row holding a stored value of the wrong kind is left out; the rest is still listed.
  a.exec("UPDATE servers SET key_id = 2147483648 WHERE id = 8");
  EXPECT_EQ(a.json("get_servers").size(), 1u);
  EXPECT_EQ(a.json("get_servers")[0]["id"], 7);
  a.exec("UPDATE servers SET key_id = NULL, name = NULL WHERE id = 8");
  // key_id is back to NULL, so the missing name alone is what keeps row 8 out this time.
  EXPECT_EQ(a.json("get_servers").size(), 1u);
}

// The server list as it was answered when every row was first built as a JSON document and the
// list then written from those: the reference the directly written answer must match byte for byte.
Result<Json> reference_server_object(const vault::Statement& st) {
  // There are three outcomes: an error when the column cannot be read as an integer or falls
  // outside 32 bits, an empty optional for NULL, and otherwise the value. The callers need the
  // first two apart, because NULL often has a default while an error drops the row.
  auto int32 = [&](int col) -> Result<std::optional<std::int32_t>> {
    auto v = st.column_opt_int64(col);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<std::int32_t>{};
    if (**v < INT32_MIN || **v > INT32_MAX) return std::unexpected("out of range");
    return std::optional<std::int32_t>(static_cast<std::int32_t>(**v));
  };
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  auto password = st.column_opt_text(5);
  auto id = int32(0);
  auto name = st.column_text(1);
  auto host = st.column_text(2);
  auto port = int32(3);
  auto username = st.column_opt_text(4);
  auto credential_id = int32(6);
  auto folder_id = int32(7);
  auto proxy_type = st.column_opt_text(8);
  auto proxy_host = st.column_opt_text(9);
  auto proxy_port = int32(10);
  auto tunnels = st.column_opt_text(11);
  auto auth_type = st.column_opt_text(12);
  auto key_id = int32(13);
  auto autostart = int32(14);
  auto mirrors = st.column_opt_text(15);
  auto color = st.column_opt_text(16);
  auto notes = st.column_opt_text(17);
  auto run_on_connect = st.column_opt_text(18);
  auto jump_host_id = int32(19);
  auto updated_at = st.column_opt_text(20);
  auto edited_by = st.column_opt_text(21);
  // The position is read as a full 64-bit number, unlike the other integer columns, so both ends
  // of that range can be listed.
  auto position = st.column_int64(22);
  // An unreadable column drops the row, and for id and port so does NULL. Autostart and position
  // are left out of this condition on purpose: when they cannot be read, the object below puts in
  // false and 0 and the row stays.
  if (!password || !id || !*id || !name || !host || !port || !*port || !username || !credential_id || !folder_id ||
      !proxy_type || !proxy_host || !proxy_port || !tunnels || !auth_type || !key_id || !mirrors || !color || !notes ||
      !run_on_connect || !jump_host_id || !updated_at || !edited_by)
    return std::unexpected("unreadable");
  Json o = Json::object();
  o["id"] = **id;
  o["name"] = *name;
  o["host"] = *host;
  o["port"] = **port;
  o["username"] = username->value_or("");
  // Only the presence of a password leaves the database; NULL and an empty string both count as
  // having none.
  o["has_password"] = *password && !(*password)->empty();
  o["credential_id"] = opt(*credential_id);
  o["folder_id"] = opt(*folder_id);
  o["proxy_type"] = proxy_type->value_or("none");
  o["proxy_host"] = proxy_host->value_or("");
  o["proxy_port"] = proxy_port->value_or(1080);
  o["tunnels"] = tunnels->value_or("[]");
  o["auth_type"] = auth_type->value_or("vault");
  o["key_id"] = opt(*key_id);
  // The read must have worked, the value must not be NULL and it must not be zero. The text 'yes'
  // therefore gives false and -7 gives true.
  o["autostart"] = autostart && *autostart && **autostart != 0;
  o["mirrors"] = mirrors->value_or("[]");
  o["color"] = opt(*color);
  o["notes"] = notes->value_or("");
  o["run_on_connect"] = run_on_connect->value_or("");
  o["jump_host_id"] = opt(*jump_host_id);
  o["updated_at"] = opt(*updated_at);
  o["edited_by"] = opt(*edited_by);
  o["position"] = position ? *position : 0;
  return o;
}

std::string reference_server_list(vault::DbState& db) {
  // The guard stays alive until the function returns, so the rows cannot change between steps. The
  // caller must not already hold the connection lock.
  auto g = vault::lock_open_database(db);
  // The column order here is a contract with reference_server_object, which reads by index: id is
  // 0, password 5 and position 22. Inserting a column in the middle shifts every later index.
  auto st = (**g)->prepare(
      "SELECT id, name, host, port, username, password, credential_id, folder_id, proxy_type, proxy_host, "
      "proxy_port, tunnels, auth_type, key_id, autostart, mirrors, color, notes, run_on_connect, jump_host_id, "
      "updated_at, edited_by, position FROM servers ORDER BY position, id");
  std::vector<Json> rows;
  // A row that cannot be read is skipped and the loop goes on, so one bad row does not end the
  // list.
  while (*st->step())
    if (auto o = reference_server_object(*st)) rows.push_back(std::move(*o));
  return *encode_json_list_response(std::move(rows));
}

// A text column's bytes as an SQL literal, whatever they hold.
std::string text_literal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string sql = "CAST(X'";
  // The bytes are taken as unsigned because a plain char may be signed, and a byte above 0x7F
  // would then give a negative index into the digits. The byte 0xC3 becomes the two digits C3.
  for (unsigned char c : bytes) {
    sql += kHex[c >> 4];
    sql += kHex[c & 0xF];
  }
  // The cast relabels the bytes as text without altering them. Without it the column would hold a
  // blob instead of text.
  return sql + "' AS TEXT)";
}

// Each row is stored once and listed twice, by the command and by the reference, and the two
// strings are compared as bytes. Comparing parsed documents would hide differences in escaping,
// number form, member order or separators.
TEST(ServerList, AnswerIsByteForByteTheDocumentForm) {
  InventoryApp a("list-bytes");
  // The 'edges' row below points at folder 5, so the folder is added first.
  a.exec("INSERT INTO folders (id, name) VALUES (5, 'f')");
  constexpr char kControls[] = "nul\0 soh\x01 us\x1f bs\b ff\f nl\n cr\r tab\t del\x7f";
  // The text has a NUL after its first three letters, so the length is taken from the array;
  // building from the pointer alone would stop at "nul". The minus one drops the literal's own
  // terminator.
  const std::string controls(kControls, sizeof kControls - 1);
  const std::string quotes = R"(say "hi" \ back\slash / slash </script>)";
  const std::string unicode = "caf\xC3\xA9 \xE2\x80\xA8 line sep \xF0\x9F\x98\x80 \xEF\xBB\xBF bom";
  // Every piece is invalid UTF-8 in a different way. In the "pair" piece a cut sequence is
  // followed at once by a complete euro sign, which shows whether reading resumes at the right
  // byte; the last piece breaks off at the very end of the string.
  const std::string broken =
      "lone\x80 cut\xC3 pair\xE2\x82\xE2\x82\xAC surrogate\xED\xA0\x80 high\xF5 overlong\xC0\xAF max\xF4\x90\x80\x80"
      " end\xF0\x9F\x98";
  struct Row {
    std::string columns;  // names of the columns given
    std::string values;   // their SQL values
  };
  const std::vector<Row> rows{
      // Nothing but the three columns that must be there: every default stands in.
      {"name, host, port", "'bare', 'h', 22"},
      {"name, host, port, username, password, notes, run_on_connect, color, edited_by",
       text_literal(controls) + ", " + text_literal(quotes) + ", 1, " + text_literal(unicode) + ", " +
           text_literal(quotes) + ", " + text_literal(controls) + ", " + text_literal(broken) + ", '', " +
           text_literal(broken)},
      {"name, host, port, tunnels, mirrors, proxy_type, proxy_host, auth_type",
       text_literal(broken) + ", " + text_literal(unicode) +
           ", 65535, '[{\"type\":\"L\",\"local\":\"8080\"}]', "
           "'not json \"at all', '', " +
           text_literal(controls) + ", ''"},
      // Values of the wrong kind where the object has a stand-in for them.
      {"name, host, port, position, autostart, password", "'late', 'h', 2, 9223372036854775807, 'yes', ''"},
      {"name, host, port, position, autostart", "'text position', 'h', 3, 'first', 1"},
      // Rows the list leaves out: between the others, so the separators are tested too.
      {"name, host, port, position", "NULL, 'h', 22, 1"},
      {"name, host, port, key_id, position", "'too wide', 'h', 22, 2147483648, 1"},
      {"name, host, port, notes", "'long notes', 'h', 22, " + text_literal(std::string(100000, 'n') + unicode)},
      {"name, host, port, password, position", "'', '', 0, 'secret', 1"},
      // The widths' edges (the largest id last: rows added after it could not be listed).
      {"id, name, host, port, credential_id, folder_id, proxy_port, key_id, jump_host_id, position, autostart",
       "2147483647, 'edges', 'h', -2147483648, -2147483648, 5, 0, 2147483647, -1, -9223372036854775808, -7"},
  };
  for (const auto& r : rows) a.exec("INSERT INTO servers (" + r.columns + ") VALUES (" + r.values + ")");

  // Rows left out of the list are reported on standard error. The output is captured only to keep
  // it out of the test log, and its text is not checked here.
  testing::internal::CaptureStderr();
  const std::string answer = a.call("get_servers");
  testing::internal::GetCapturedStderr();
  const std::string reference = reference_server_list(*a.v.db());
  // Ten rows go in, and the one with a NULL name and the one with the too wide key_id are left
  // out, so eight must remain. This keeps the comparison below from passing on two answers that
  // are both too short.
  EXPECT_EQ(Json::parse(reference).size(), rows.size() - 2);
  // SQLite sorts text after every integer, so 'text position' comes last, behind 'late' with the
  // largest 64-bit position, even though its position is listed as 0.
  EXPECT_EQ(answer, reference);
  // Without the position stored as text, the list is ordered by the command rather than by SQLite.
  a.exec("DELETE FROM servers WHERE name = 'text position'");
  testing::internal::CaptureStderr();
  const std::string ordered_here = a.call("get_servers");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ordered_here, reference_server_list(*a.v.db()));

  // And with nothing to list.
  a.exec("DELETE FROM servers");
  EXPECT_EQ(a.call("get_servers"), "[]");
}

TEST(ServerFields, EditsAndReveal) {
  InventoryApp a("fields");
  auto id = a.add_server(obj({{"password", "s3cret"}, {"color", "#f00"}}));
  // Leaving the colour out clears it: the column becomes NULL and does not keep "#f00".
  EXPECT_EQ(a.call("set_server_color", obj({{"id", id}})), "null");
  EXPECT_EQ(a.one("SELECT color FROM servers"), "NULL");
  EXPECT_EQ(a.call("set_server_notes", obj({{"id", id}, {"notes", " n "}})), "null");
  EXPECT_EQ(a.call("set_server_run_on_connect", obj({{"id", id}, {"value", "uptime\nw"}})), "null");
  // A server is accepted as its own jump host here, and the value is stored as given.
  EXPECT_EQ(a.call("set_server_jump_host", obj({{"id", id}, {"value", id}})), "null");
  // Editing a field of an unknown id succeeds without changing anything, whereas revealing the
  // password of an unknown id below is an error.
  EXPECT_EQ(a.call("set_server_notes", obj({{"id", 999}, {"notes", "x"}})), "null");
  auto s = a.json("get_servers")[0];
  EXPECT_EQ(s["notes"], " n ");
  EXPECT_EQ(s["run_on_connect"], "uptime\nw");
  EXPECT_EQ(s["jump_host_id"], id);
  EXPECT_EQ(a.call("reveal_server_password", obj({{"id", id}})), "\"s3cret\"");
  EXPECT_EQ(a.call("reveal_server_password", obj({{"id", 999}})),
            "ERR:[DATABASE] REVEAL_FAILED: Query returned no rows");
  // A server without a password answers null, which differs from the error for a server that does
  // not exist.
  a.exec("UPDATE servers SET password = NULL");
  EXPECT_EQ(a.call("reveal_server_password", obj({{"id", id}})), "null");
}

// Every case sends the same full set of login fields, and the auth type alone decides which are
// stored. "vault" keeps just the credential, "custom_key" the username and key, and anything else,
// even an unknown type, the username and password.
TEST(ServerWrite, AddNormalisesLoginFields) {
  struct Case {
    std::string auth;
    std::string want;  // username|password|credential_id|key_id
  };
  InventoryApp a("add");
  a.exec("INSERT INTO credentials (id, name, auth_type, username) VALUES (4, 'c', 'password', 'u')");
  a.exec("INSERT INTO ssh_keys (id, name, public_key, private_key) VALUES (5, 'k', '', 'x')");
  for (const auto& c : std::vector<Case>{{"vault", "NULL|NULL|4|NULL"},
                                         {"custom_key", "admin|NULL|NULL|5"},
                                         {"custom_pass", "admin| pw |NULL|NULL"},
                                         {"other", "admin| pw |NULL|NULL"}}) {
    auto id = a.add_server(
        obj({{"authType", c.auth}, {"username", "  admin "}, {"password", " pw "}, {"keyId", 5}, {"credentialId", 4}}));
    // In SQL, joining text with NULL gives NULL, so each column that may be empty is replaced by a
    // word first. The expected text shows the username trimmed but the password kept with its
    // spaces.
    EXPECT_EQ(a.one("SELECT COALESCE(username,'NULL')||'|'||COALESCE(password,'NULL')||'|'||"
                    "COALESCE(credential_id,'NULL')||'|'||COALESCE(key_id,'NULL')||'|'||auth_type FROM servers "
                    "WHERE id=" +
                    std::to_string(id)),
              c.want + "|" + c.auth);
  }
  // A username of spaces only is stored as NULL. The tunnel is sent with remote before local and
  // stored with its members in alphabetical order.
  auto blank = a.add_server(obj({{"username", "   "}, {"tunnels", Json::parse(R"([{"remote":"b","local":"a"}])")}}));
  EXPECT_EQ(a.one("SELECT COALESCE(username,'NULL')||tunnels||mirrors||autostart||COALESCE(color,'NULL') FROM servers "
                  "WHERE id=" +
                  std::to_string(blank)),
            "NULL[{\"local\":\"a\",\"remote\":\"b\"}][]0NULL");
  // Positions: top-level servers count together, a folder starts at 0.
  a.exec("INSERT INTO folders (id, name) VALUES (1, 'f')");
  auto in_folder = a.add_server(obj({{"folderId", 1}}));
  EXPECT_EQ(a.one("SELECT position FROM servers WHERE id=" + std::to_string(in_folder)), "0");
  // The four servers of the loop took positions 0 to 3, so this one got 4.
  EXPECT_EQ(a.one("SELECT position FROM servers WHERE id=" + std::to_string(blank)), "4");
  // An explicit null is not accepted in place of an empty tunnel list.
  auto r = a.call("add_server", obj({{"name", "x"},
                                     {"host", "h"},
                                     {"port", 22},
                                     {"proxyType", "none"},
                                     {"proxyHost", ""},
                                     {"proxyPort", 1},
                                     {"tunnels", nullptr},
                                     {"authType", "vault"}}));
  EXPECT_TRUE(r.starts_with("ERR:invalid args `tunnels` for command `add_server`")) << r;
  // The arguments are valid here, so the refusal of the unknown folder comes from the database's
  // foreign key and is passed on with its message.
  r = a.call("add_server", obj({{"name", "x"},
                                {"host", "h"},
                                {"port", 22},
                                {"proxyType", "none"},
                                {"proxyHost", ""},
                                {"proxyPort", 1},
                                {"tunnels", Json::array()},
                                {"authType", "vault"},
                                {"folderId", 77}}));
  EXPECT_EQ(r, "ERR:[DATABASE] SERVER_INSERT_FAILED: SQL_ERROR=FOREIGN KEY constraint failed");
}

TEST(ServerWrite, AddRefusesTunnelsNestedPastTheCap) {
  InventoryApp a("deep-tunnels");
  // Arguments made in the program skip the envelope's depth check; the read of the list still
  // holds the cap instead of copying and writing every level. Built and dropped level by level.
  Json deep = Json::array();
  // The count starts at 1 because the array above is already one level. Moving the inner value
  // avoids copying the whole nest on every pass.
  for (int i = 1; i < 48'750; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  Json args = obj({{"name", "x"},
                   {"host", "h"},
                   {"port", 22},
                   {"proxyType", "none"},
                   {"proxyHost", ""},
                   {"proxyPort", 1},
                   {"authType", "custom_pass"}});
  args["tunnels"] = Json::array();
  args["tunnels"].push_back(std::move(deep));
  EXPECT_EQ(a.call("add_server", std::move(args)),
            "ERR:invalid args `tunnels` for command `add_server`: recursion limit exceeded");
  // The refusal comes before anything is written.
  EXPECT_EQ(a.call("get_servers"), "[]");
}

TEST(ServerWrite, EditKeepsOrReplacesPasswordAndPlacesMovedServers) {
  InventoryApp a("edit");
  a.exec("INSERT INTO folders (id, name) VALUES (1, 'f')");
  auto other = a.add_server(obj({{"folderId", 1}}));
  auto id = a.add_server(obj({{"password", "old"}}));
  // The members given in extra replace those of a valid base form, so each call below states only
  // what it varies.
  auto edit = [&](Json extra) {
    Json e = obj({{"id", id},
                  {"name", "web2"},
                  {"host", "h"},
                  {"port", 2200},
                  {"proxyType", "none"},
                  {"proxyHost", ""},
                  {"proxyPort", 1080},
                  {"tunnels", Json::array()},
                  {"authType", "custom_pass"}});
    for (auto& [k, val] : extra.items()) e[k] = val;
    return a.call("edit_server", e);
  };
  // Keeping the password applies only when none is sent: the next edit sends one together with the
  // same flag and the new one is stored. A switch to "vault" then clears it despite the flag.
  EXPECT_EQ(edit(obj({{"preservePassword", true}})), "null");
  EXPECT_EQ(a.one("SELECT password FROM servers WHERE id=" + std::to_string(id)), "old");
  EXPECT_EQ(edit(obj({{"preservePassword", true}, {"password", "new"}})), "null");
  EXPECT_EQ(a.one("SELECT password FROM servers WHERE id=" + std::to_string(id)), "new");
  EXPECT_EQ(edit(obj({{"preservePassword", true}, {"authType", "vault"}})), "null");
  EXPECT_EQ(a.one("SELECT COALESCE(password,'NULL') FROM servers WHERE id=" + std::to_string(id)), "NULL");
  // Moving into the folder puts it after the folder's server.
  EXPECT_EQ(edit(obj({{"folderId", 1}})), "null");
  // The server added first holds position 0 in the folder, so the moved one gets 1.
  EXPECT_EQ(a.one("SELECT position FROM servers WHERE id=" + std::to_string(id)), "1");
  (void)other;
  Json missing = obj({{"id", 999},
                      {"name", "n"},
                      {"host", "h"},
                      {"port", 1},
                      {"proxyType", "none"},
                      {"proxyHost", ""},
                      {"proxyPort", 1},
                      {"tunnels", Json::array()},
                      {"authType", "vault"}});
  EXPECT_EQ(a.call("edit_server", missing), "null");
}

// A running session of the server keeps its own working list of tunnels; a changed tunnels column
// drops that list (the next restart reads the new one), an unchanged one keeps it.
TEST(ServerWrite, EditDropsTheSessionsWorkingTunnelListOnlyWhenTunnelsChange) {
  InventoryApp a("edit-tunnels");
  auto id = a.add_server(obj({{"password", "pw"}}));
  // The session's key is built from the server id, and the edit command has to arrive at the same
  // key to find the list.
  const std::string own = "session-" + std::to_string(id);
  auto working_lists = a.v.t.app.state<tunnel::RunningTunnels>()->working_lists.lists;
  auto lists = [&] {
    // The map is copied under its lock, so the assertions work on a snapshot. The coroutine uses
    // the lambda's capture, which lives until the end of this statement; that is long enough
    // because run returns only with the result.
    return a.v.t.run([working_lists]() -> asio::awaitable<std::map<std::string, std::vector<ssh::TunnelSpec>>> {
      auto m = co_await working_lists->lock();
      co_return *m;
    }());
  };
  a.v.t.run([working_lists, own]() -> asio::awaitable<void> {
    auto m = co_await working_lists->lock();
    (*m)[own] = {ssh::TunnelSpec{"L", "8080", "db:5432"}};
    (*m)["session-other"] = {ssh::TunnelSpec{"D", "1080", ""}};
  }());
  auto edit = [&](Json tunnels) {
    return a.call("edit_server", obj({{"id", id},
                                      {"name", "web"},
                                      {"host", "h"},
                                      {"port", 22},
                                      {"proxyType", "none"},
                                      {"proxyHost", ""},
                                      {"proxyPort", 1080},
                                      {"tunnels", tunnels},
                                      {"authType", "custom_pass"},
                                      {"preservePassword", true}}));
  };
  // The stored text is parsed and sent back as it is, so the first edit carries an equal tunnel
  // list and both working lists must survive it.
  const std::string stored = a.one("SELECT COALESCE(tunnels,'[]') FROM servers WHERE id=" + std::to_string(id));
  EXPECT_EQ(edit(Json::parse(stored)), "null");
  EXPECT_EQ(lists().size(), 2u);
  EXPECT_EQ(edit(Json::array({obj({{"type", "D"}, {"local", "1081"}, {"remote", ""}})})), "null");
  auto left = lists();
  EXPECT_FALSE(left.contains(own));
  EXPECT_TRUE(left.contains("session-other"));
}

// A host that would end the proxy's request line and start another request behind it.
constexpr const char* kInjectedHost =
    "evil.example:22 HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET http://internal/ HTTP/1.1\r\nHost: internal";
// This is a raw string, so \r and \n are a backslash and a letter: the refusal shows the line
// breaks escaped and stays on one line.
constexpr const char* kInjectedRefusal =
    R"(ERR:Invalid host name: "evil.example:22 HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET http://internal/ HTTP/1.1\r\nHost: internal")";

TEST(ServerWrite, EveryEntryOfAHostRefusesABadName) {
  InventoryApp a("bad-host");
  auto id = a.add_server();
  // A row written before hosts were checked at entry, for the copy.
  a.exec("INSERT INTO servers (id, name, host, port) VALUES (40, 'old', 'old host', 22)");
  auto form = [&](Json extra) {
    Json f = obj({{"name", "n"},
                  {"host", "h"},
                  {"port", 22},
                  {"proxyType", "http"},
                  {"proxyHost", "proxy.example"},
                  {"proxyPort", 3128},
                  {"tunnels", Json::array()},
                  {"authType", "custom_pass"}});
    for (auto& [k, val] : extra.items()) f[k] = val;
    return f;
  };
  struct Case {
    const char* name;
    std::string command;
    Json args;
    std::string expected;
  };
  // Clone and jump host carry only ids, so there the host already stored in row 40 is what gets
  // refused. The other cases send the bad name in their arguments.
  const std::vector<Case> cases{
      {"add", "add_server", form(obj({{"host", kInjectedHost}})), kInjectedRefusal},
      {"add, proxy host", "add_server", form(obj({{"proxyHost", "proxy.example\r\nX: 1"}})),
       R"(ERR:Invalid host name: "proxy.example\r\nX: 1")"},
      {"add, empty host", "add_server", form(obj({{"host", ""}})), R"(ERR:Invalid host name: "")"},
      {"edit", "edit_server", form(obj({{"id", id}, {"host", "a b"}})), R"(ERR:Invalid host name: "a b")"},
      {"edit, proxy host", "edit_server", form(obj({{"id", id}, {"proxyHost", "user@proxy"}})),
       R"(ERR:Invalid host name: "user@proxy")"},
      {"clone", "clone_server", obj({{"id", 40}}), R"(ERR:Invalid host name: "old host")"},
      {"jump host", "set_server_jump_host", obj({{"id", id}, {"value", 40}}), R"(ERR:Invalid host name: "old host")"},
      {"quick node", "save_quick_connect_node",
       obj({{"auth", obj({{"host", kInjectedHost}, {"port", 22}, {"username", "u"}, {"password", "p"}})}}),
       kInjectedRefusal},
  };
  for (const auto& c : cases) EXPECT_EQ(a.call(c.command, c.args), c.expected) << c.name;
  // Only the server added at the start and row 40 exist, so no refused command left a row behind.
  EXPECT_EQ(a.one("SELECT count(*) FROM servers"), "2");
  EXPECT_EQ(a.one("SELECT host||'|'||proxy_host FROM servers WHERE id=" + std::to_string(id)), "10.0.0.1|");
  EXPECT_EQ(a.one("SELECT quote(jump_host_id) FROM servers WHERE id=" + std::to_string(id)), "NULL");
  // Names of every accepted kind still go in.
  for (const char* host : {"my_host.example.", "192.0.2.7", "::1", "[2001:db8::1]"}) {
    EXPECT_NE(a.add_server(obj({{"host", host}, {"proxyHost", "proxy_1.example"}})), -1) << host;
  }
}

TEST(ServerOrder, ReorderWritesOnlyMovedRows) {
  InventoryApp a("reorder");
  a.exec(
      "INSERT INTO servers (id, name, host, port, position) VALUES (5,'a','h',22,0),(3,'b','h',22,2),"
      "(9,'c','h',22,1)");
  const auto stamp5 = a.one("SELECT updated_at FROM servers WHERE id=5");
  const auto stamp3 = a.one("SELECT updated_at FROM servers WHERE id=3");
  // The index in the list becomes the position: 5 stays at 0, 3 moves from 2 to 1 and 9 from 1 to
  // 2. The unknown id 12345 is passed over without an error.
  EXPECT_EQ(a.call("reorder_servers", obj({{"ids", Json::array({5, 3, 9, 12345})}})), "null");
  EXPECT_EQ(a.column("SELECT id||':'||position FROM servers ORDER BY id"),
            (std::vector<std::string>{"3:1", "5:0", "9:2"}));
  // An unchanged time stamp shows that the row already in place was not written at all.
  EXPECT_EQ(a.one("SELECT updated_at FROM servers WHERE id=5"), stamp5);
  EXPECT_NE(a.one("SELECT updated_at FROM servers WHERE id=3"), stamp3);
  EXPECT_EQ(a.call("reorder_servers", obj({{"ids", Json::array()}})), "null");
}

TEST(ServerCopies, CloneNamesAndPlacesTheCopy) {
  InventoryApp a("clone");
  a.exec("INSERT INTO folders (id, name) VALUES (1, 'f')");
  // The folder's positions are 0, 1 and 4, with a gap, so the copy's place shows whether it
  // follows the highest position (5) or the number of rows (3).
  a.exec(
      "INSERT INTO servers (id, name, host, port, folder_id, position, autostart, password) VALUES "
      "(1,'web','h',22,1,0,1,'p'),(2,'x','h',22,1,1,0,NULL),(3,'y','h',22,1,4,0,NULL),(4,NULL,'h',22,NULL,0,0,NULL)");
  auto copy = a.call("clone_server", obj({{"id", 1}}));
  // A successful answer is the bare id of the copy, which is joined into the query below; an error
  // text there would only produce broken SQL.
  ASSERT_FALSE(copy.starts_with("ERR:")) << copy;
  EXPECT_EQ(a.one("SELECT name||'|'||position||'|'||autostart||'|'||password FROM servers WHERE id=" + copy),
            "web (copy)|5|0|p");
  // A missing name stays NULL and gets no " (copy)" suffix. The copy goes to position 1, after the
  // only server outside a folder.
  auto lone = a.call("clone_server", obj({{"id", 4}}));
  EXPECT_EQ(a.one("SELECT COALESCE(name,'NULL')||'|'||position FROM servers WHERE id=" + lone), "NULL|1");
  EXPECT_EQ(a.call("clone_server", obj({{"id", 77}})), "ERR:[DATABASE] SERVER_CLONE_FAILED: no row with id 77");
}

TEST(ServerRemoval, DeleteLeavesTombstoneAndIgnoresUnknownIds) {
  InventoryApp a("delete");
  auto id = a.add_server();
  // The uuid is read before the delete, because afterwards the tombstone is the only place to look
  // for it.
  auto uuid = a.one("SELECT uuid FROM servers");
  ASSERT_NE(uuid, "NULL");
  EXPECT_EQ(a.call("delete_server", obj({{"id", id}})), "null");
  EXPECT_EQ(a.one("SELECT count(*) FROM servers"), "0");
  EXPECT_EQ(a.one("SELECT count(*) FROM sync_tombstones WHERE uuid='" + uuid + "'"), "1");
  // Deleting an id that does not exist counts as success.
  EXPECT_EQ(a.call("delete_server", obj({{"id", 12345}})), "null");
}

}  // namespace
}  // namespace tessaline::test
