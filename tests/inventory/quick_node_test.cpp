// Quick-connect nodes, saved mirrors of a server and the editor label.
#include "test_support/inventory_test_support.hpp"
#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {
namespace {

// Password and key default to JSON null, and the port is fixed at 22, so the calls differ in host,
// user and credentials.
Json quick(const std::string& host, const std::string& user, Json password = nullptr, Json key = nullptr) {
  return obj({{"auth", obj({{"host", host},
                            {"port", 22},
                            {"username", user},
                            {"password", password},
                            {"private_key", key},
                            {"passphrase", nullptr}})}});
}

TEST(QuickNode, ReusesTopLevelMatchesAndCreatesOtherwise) {
  InventoryApp a("quick");
  // A blank user name becomes root, and the row is named user@host with the case of the host kept.
  auto first = a.call("save_quick_connect_node", quick("Box.example", "  ", "pw"));
  ASSERT_FALSE(first.starts_with("ERR:")) << first;
  EXPECT_EQ(a.one("SELECT name||'|'||username||'|'||password||'|'||auth_type||'|'||position FROM servers"),
            "root@Box.example|root|pw|custom_pass|0");
  // The password is not part of the match: a different one still returns the existing id.
  EXPECT_EQ(a.call("save_quick_connect_node", quick("Box.example", "root", "other")), first);
  EXPECT_EQ(a.one("SELECT count(*) FROM servers"), "1");
  // Inside a folder or marked deleted: not reused.
  a.exec("INSERT INTO folders (id, name) VALUES (1, 'f')");
  a.exec("UPDATE servers SET folder_id = 1");
  auto second = a.call("save_quick_connect_node", quick("Box.example", "root", "pw"));
  EXPECT_NE(second, first);
  // Positions count among the top-level servers. The first server now sits in a folder, so the new
  // one starts again at 0 and the next gets 1.
  EXPECT_EQ(a.one("SELECT position FROM servers WHERE id=" + second), "0");
  // A blank key counts as none.
  auto blank = a.call("save_quick_connect_node", quick("h2", "u", "pw", " \n "));
  EXPECT_EQ(a.one("SELECT auth_type||'|'||position FROM servers WHERE id=" + blank), "custom_pass|1");
  // A key that cannot be recognised fails the call even though a password was given too, and it
  // leaves no key row.
  auto bad = a.call("save_quick_connect_node", quick("h3", "u", "pw", "garbage"));
  EXPECT_TRUE(bad.starts_with("ERR:[SSH] UNRECOGNIZED_KEY_FORMAT: ")) << bad;
  EXPECT_EQ(a.one("SELECT count(*) FROM ssh_keys"), "0");
}

TEST(QuickNode, KeyRowAndServerRowStandOrFallTogether) {
  InventoryApp a("quick-key");
  auto dir = make_temp_dir("inv-quick");
  auto keys = make_client_keys(dir);
  auto id = a.call("save_quick_connect_node", quick("h", "u", "ignored", keys.ed25519));
  ASSERT_FALSE(id.starts_with("ERR:")) << id;
  // With a usable key the password is not stored. COALESCE is needed because joining text with
  // NULL in SQL gives NULL for the whole string.
  EXPECT_EQ(a.one("SELECT auth_type||'|'||COALESCE(password,'NULL')||'|'||key_id FROM servers"), "custom_key|NULL|1");
  // The key text is placed directly in an SQL literal, which works as long as it contains no
  // single quote. The stored private key must equal it exactly, and the public key column stays
  // empty.
  EXPECT_EQ(a.one("SELECT name||'|'||public_key||'|'||(private_key = " + std::string("'") + keys.ed25519 +
                  "') FROM ssh_keys"),
            "u@h||1");
  // A server insert that fails takes the new key row with it.
  a.exec("CREATE TRIGGER refuse BEFORE INSERT ON servers BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(a.call("save_quick_connect_node", quick("other", "u", nullptr, keys.ed25519)),
            "ERR:[DATABASE] QUICK_NODE_INSERT_FAILED: refused");
  // RAISE(ABORT) undoes just the failing statement, so a key row inserted earlier disappears only
  // if the whole transaction is rolled back. The one row left comes from the first call.
  EXPECT_EQ(a.one("SELECT count(*) FROM ssh_keys"), "1");
  std::error_code ec;
  // The error code overload keeps a failed clean-up from throwing.
  fs::remove_all(dir, ec);
}

TEST(ServerMirrors, ReplaceSameFoldersKeepOthers) {
  InventoryApp a("mirrors");
  a.exec("INSERT INTO servers (id, name, host, port) VALUES (1, 's', 'h', 22)");
  // A mirror is identified by its exact local and remote paths together. A match is removed and
  // the new record goes to the end of the list; a new pair is simply appended.
  auto add = [&](Json m) { return a.call("add_mirror_to_server", obj({{"serverId", 1}, {"mirror", m}})); };
  EXPECT_EQ(add(obj({{"remote", "/r"}, {"local", "/l"}, {"soft_delete", true}})), "null");
  EXPECT_EQ(add(obj({{"local", "/l"}, {"remote", "/other"}})), "null");
  EXPECT_EQ(add(obj({{"local", "/L"}, {"remote", "/r"}})), "null");
  EXPECT_EQ(add(obj({{"local", "/l"}, {"remote", "/r"}, {"excludes", Json::array({"*.tmp"})}})), "null");
  // The first record is replaced, not merged, so its soft_delete is gone. "/L" and "/l" differ in
  // case and both stay.
  EXPECT_EQ(a.one("SELECT mirrors FROM servers"), R"([{"local":"/l","remote":"/other"},{"local":"/L","remote":"/r"},)"
                                                  R"({"excludes":["*.tmp"],"local":"/l","remote":"/r"}])");
  EXPECT_EQ(add(obj({{"local", 5}, {"remote", "/r"}})), "ERR:mirror needs both local and remote paths");
  EXPECT_EQ(add(Json("text")), "ERR:mirror needs both local and remote paths");
  // The server is looked up before the mirror is checked, so an unknown id hides the bad mirror.
  EXPECT_EQ(a.call("add_mirror_to_server", obj({{"serverId", 9}, {"mirror", Json("bad")}})),
            "ERR:[DATABASE] SERVER_LOOKUP_FAILED: Query returned no rows");
  // Stored text that is not valid JSON counts as an empty list, and the next add overwrites it.
  a.exec("UPDATE servers SET mirrors = '{broken'");
  EXPECT_EQ(add(obj({{"local", "/a"}, {"remote", "/b"}})), "null");
  EXPECT_EQ(a.one("SELECT mirrors FROM servers"), R"([{"local":"/a","remote":"/b"}])");
}

TEST(EditorLabel, StampsChangedRows) {
  InventoryApp a("label");
  // The label is trimmed before it is stored, and a server added afterwards carries it in
  // edited_by.
  EXPECT_EQ(a.call("set_editor_label", obj({{"label", "  me@example.com "}})), "null");
  EXPECT_EQ(a.one("SELECT value FROM sync_meta WHERE key='editor_label'"), "me@example.com");
  a.add_server();
  EXPECT_EQ(a.json("get_servers")[0]["edited_by"], "me@example.com");
  // A blank label removes the row instead of storing an empty value.
  EXPECT_EQ(a.call("set_editor_label", obj({{"label", " "}})), "null");
  EXPECT_EQ(a.one("SELECT count(*) FROM sync_meta WHERE key='editor_label'"), "0");
}

}  // namespace
}  // namespace tessaline::test
