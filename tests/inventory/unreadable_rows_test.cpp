// A profile file that holds a row its list cannot read (a value of the wrong kind, written by an
// older build or received from elsewhere) opens whole: the list leaves that row out, names it on
// standard error and still lists every other row, and the row can be deleted.
#include "test_support/inventory_test_support.hpp"

namespace tessaline::test {
namespace {

constexpr const char* kPassword = "correct horse battery";

TEST(UnreadableRows, AProfileFileWithAnUnreadableRowOpensAndListsTheRest) {
  struct Case {
    const char* list;
    const char* good;  // inserts the row that must stay listed
    const char* bad;   // inserts the row with uuid 'bad-row'
    const char* name_member;
    const char* delete_cmd;
  };
  const std::vector<Case> cases{
      {"get_servers", "INSERT INTO servers (name, host, port) VALUES ('good', 'h', 22)",
       "INSERT INTO servers (name, host, port, uuid) VALUES ('bad', 'h', 1e308, 'bad-row')", "name", "delete_server"},
      {"get_servers", "INSERT INTO servers (name, host, port) VALUES ('good', 'h', 22)",
       "INSERT INTO servers (name, host, port, uuid) VALUES ('bad', 'h', 'abc', 'bad-row')", "name", "delete_server"},
      {"get_servers", "INSERT INTO servers (name, host, port) VALUES ('good', 'h', 22)",
       "INSERT INTO servers (name, host, port, proxy_port, uuid) VALUES ('bad', 'h', 22, 2147483648, 'bad-row')",
       "name", "delete_server"},
      {"get_servers", "INSERT INTO servers (name, host, port) VALUES ('good', 'h', 22)",
       "INSERT INTO servers (name, host, port, uuid) VALUES (NULL, 'h', 22, 'bad-row')", "name", "delete_server"},
      {"get_folders", "INSERT INTO folders (name) VALUES ('good')",
       "INSERT INTO folders (name, parent_id, uuid) VALUES ('bad', 'x', 'bad-row')", "name", "delete_folder"},
      {"get_credentials", "INSERT INTO credentials (name, auth_type, username) VALUES ('good', 'password', 'u')",
       "INSERT INTO credentials (name, auth_type, username, uuid) VALUES ('bad', 'password', NULL, 'bad-row')", "name",
       "delete_credential"},
      {"get_ssh_keys", "INSERT INTO ssh_keys (name, public_key) VALUES ('good', 'ssh-ed25519 AAAA')",
       "INSERT INTO ssh_keys (name, public_key, uuid) VALUES ('bad', X'00ff', 'bad-row')", "name", "delete_ssh_key"},
      {"get_commands", "INSERT INTO commands (title, content) VALUES ('good', 'uptime')",
       "INSERT INTO commands (title, content, uuid) VALUES ('bad', NULL, 'bad-row')", "title", "delete_command"},
      {"get_notes", "INSERT INTO notes (title, body) VALUES ('good', 'text')",
       "INSERT INTO notes (title, body, uuid) VALUES (X'01', 'text', 'bad-row')", "title", "delete_note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + ": " + c.bad);
    InventoryApp a("unreadable-row");
    a.exec(c.good);
    a.exec(c.bad);
    // Written to the profile file as it stands, then locked and opened again.
    ASSERT_EQ(a.call("persist_vault"), "null");
    ASSERT_EQ(a.call("close_profile"), "null");
    ASSERT_EQ(a.call("select_profile", obj({{"name", "inv"}})), "true");
    ASSERT_EQ(a.call("setup_master_db", obj({{"password", kPassword}})), "null");

    testing::internal::CaptureStderr();
    const std::string listed = a.call(c.list);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(listed.starts_with("ERR:")) << listed;
    auto rows = Json::parse(listed);
    ASSERT_EQ(rows.size(), 1u) << listed;
    EXPECT_EQ(rows[0][c.name_member], "good");
    EXPECT_NE(err.find("[DATABASE] unreadable row left out of the list uuid=bad-row: "), std::string::npos) << err;

    // The row the list cannot show can still be removed by its id.
    const std::string table = std::string(c.list).substr(4);  // the list's table: get_<table>
    const std::string bad_id = a.one("SELECT id FROM " + table + " WHERE uuid='bad-row'");
    ASSERT_EQ(a.call(c.delete_cmd, obj({{"id", std::stoi(bad_id)}})), "null");
    EXPECT_EQ(a.one("SELECT count(*) FROM " + table + " WHERE uuid='bad-row'"), "0");
  }
}

}  // namespace
}  // namespace tessaline::test
