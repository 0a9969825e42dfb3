// Folders: add, rename rules, colour, list form, and delete together with their servers.
#include "test_support/inventory_test_support.hpp"

namespace tessaline::test {
namespace {

// Folder names and parents are stored as given: an empty name and a parent id 42 that matches no
// folder both succeed and come back in the list.
TEST(Folders, AddRenameColourAndList) {
  InventoryApp a("folders");
  EXPECT_EQ(a.call("get_folders"), "[]");
  EXPECT_EQ(a.call("add_folder", obj({{"name", ""}})), "null");
  EXPECT_EQ(a.call("add_folder", obj({{"name", "sub"}, {"parentId", 42}})), "null");
  EXPECT_EQ(a.call("get_folders"),
            R"([{"color":null,"id":1,"name":"","parent_id":null},{"color":null,"id":2,"name":"sub","parent_id":42}])");
  // Trimming covers Unicode spaces too, so the ideographic space U+3000 goes along with the ASCII
  // ones. Saving the same name again still succeeds; the failure for id 9 is about a row that does
  // not exist.
  EXPECT_EQ(a.call("rename_folder", obj({{"id", 1}, {"name", "  prod \u3000"}})), "null");
  EXPECT_EQ(a.one("SELECT name FROM folders WHERE id=1"), "prod");
  EXPECT_EQ(a.call("rename_folder", obj({{"id", 1}, {"name", "prod"}})), "null");
  EXPECT_EQ(a.call("rename_folder", obj({{"id", 9}, {"name", "x"}})),
            "ERR:[DATABASE] FOLDER_RENAME_FAILED: no folder with id 9");
  EXPECT_EQ(a.call("set_folder_color", obj({{"id", 1}, {"color", "teal"}})), "null");
  EXPECT_EQ(a.json("get_folders")[0]["color"], "teal");
  EXPECT_EQ(a.call("set_folder_color", obj({{"id", 1}, {"color", nullptr}})), "null");
  EXPECT_TRUE(a.json("get_folders")[0]["color"].is_null());
  // A folder whose name is NULL drops out of the list, while folder 1 is still returned.
  a.exec("UPDATE folders SET name = NULL WHERE id = 2");
  EXPECT_EQ(a.call("get_folders"), R"([{"color":null,"id":1,"name":"prod","parent_id":null}])");
}

TEST(Folders, DeleteTakesItsServersAndTheirMonitorSettings) {
  InventoryApp a("folder-delete");
  a.exec("INSERT INTO folders (id, name) VALUES (1, 'f'), (2, 'child')");
  a.exec("UPDATE folders SET parent_id = 1 WHERE id = 2");
  // Two servers sit in folder 1, one in its child folder 2 and one in no folder.
  a.exec(
      "INSERT INTO servers (id, name, host, port, folder_id) VALUES (10,'a','h',22,1),(11,'b','h',22,1),"
      "(12,'c','h',22,2),(13,'d','h',22,NULL)");
  a.exec("INSERT INTO monitor_configs (node_id) VALUES (10), (11), (13)");
  EXPECT_EQ(a.call("delete_folder", obj({{"id", 1}})), "null");
  // The delete does not descend: server 12 stays in folder 2, and folder 2 keeps parent_id 1
  // although that folder is gone.
  EXPECT_EQ(a.column("SELECT id FROM servers ORDER BY id"), (std::vector<std::string>{"12", "13"}));
  EXPECT_EQ(a.column("SELECT node_id FROM monitor_configs"), std::vector<std::string>{"13"});
  EXPECT_EQ(a.column("SELECT id||':'||parent_id FROM folders"), std::vector<std::string>{"2:1"});
  // An unknown id is no error here, unlike in rename_folder.
  EXPECT_EQ(a.call("delete_folder", obj({{"id", 99}})), "null");
}

}  // namespace
}  // namespace tessaline::test
