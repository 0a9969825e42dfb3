// Command history (repeat folding, the cap, literal search), snippets and notes.
#include "test_support/inventory_test_support.hpp"

namespace tessaline::test {
namespace {

// The server is a Json value so that a test can pass null as well as a number.
Json hist(Json server, const std::string& command, const std::string& name = "srv") {
  return obj({{"serverId", server}, {"serverName", name}, {"command", command}});
}

// An add that repeats the newest entry, with the same server and the same trimmed command, returns
// that entry's id and refreshes its time. Any other add makes a new row.
TEST(History, RepeatFoldingComparesOnlyTheNewestEntry) {
  InventoryApp a("history-fold");
  auto first = a.call("cmd_history_add", hist(1, "  ls -la \n"));
  EXPECT_EQ(a.one("SELECT command FROM cmd_history"), "ls -la");
  // Setting the time back to 5 makes the refresh visible without waiting for the clock.
  a.exec("UPDATE cmd_history SET ts = 5");
  EXPECT_EQ(a.call("cmd_history_add", hist(1, "ls -la", "renamed")), first);
  // The folded row keeps the server name it was first saved with, so "renamed" is not taken over.
  EXPECT_EQ(a.one("SELECT server_name||'|'||(ts > 5) FROM cmd_history"), "srv|1");
  EXPECT_NE(a.call("cmd_history_add", hist(2, "ls -la")), first);  // another server
  a.call("cmd_history_add", hist(2, "pwd"));
  a.call("cmd_history_add", hist(2, "ls -la"));  // not the newest any more: a new row
  // The four rows are "ls -la" on server 1, then "ls -la", "pwd" and "ls -la" again on server 2.
  EXPECT_EQ(a.one("SELECT count(*) FROM cmd_history"), "4");
  auto none1 = a.call("cmd_history_add", hist(nullptr, "top"));
  // A missing serverId folds into an entry whose serverId was null, so two entries without a
  // server have to compare as equal, which a plain SQL "=" on NULL would not give.
  EXPECT_EQ(a.call("cmd_history_add", obj({{"serverName", "x"}, {"command", "top"}})), none1);
  EXPECT_EQ(a.one("SELECT count(*) FROM cmd_history"), "5");
  // The no-break space counts as blank too, so nothing is left of this command after trimming.
  EXPECT_EQ(a.call("cmd_history_add", hist(1, " \t\u00a0")), "ERR:[HISTORY] EMPTY_COMMAND");
  auto list = a.json("cmd_history_list");
  EXPECT_EQ(list[0]["command"], "top");
  EXPECT_TRUE(list[0]["server_id"].is_null());
  EXPECT_TRUE(list[0]["exit_code"].is_null());
  EXPECT_EQ(a.call("cmd_history_clear"), "null");
  EXPECT_EQ(a.call("cmd_history_list"), "[]");
}

TEST(History, CapAndLimits) {
  InventoryApp a("history-cap");
  // 1000 rows older than anything the command writes, then one more insert trims the oldest.
  a.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 1000) "
      "INSERT INTO cmd_history (server_id, server_name, command, ts) SELECT NULL, 's', 'c' || i, i FROM n");
  a.call("cmd_history_add", hist(1, "newest"));
  // The insert makes 1001 rows and the trim brings them back to 1000: c1, with ts 1, goes and c2
  // stays.
  EXPECT_EQ(a.one("SELECT count(*) FROM cmd_history"), "1000");
  EXPECT_EQ(a.one("SELECT count(*) FROM cmd_history WHERE command='c1'"), "0");
  EXPECT_EQ(a.one("SELECT count(*) FROM cmd_history WHERE command='c2'"), "1");
  // Without a limit the list stops at 200 entries. A limit of 0 is valid and gives an empty list,
  // while -1 is refused as an argument.
  EXPECT_EQ(a.json("cmd_history_list").size(), 200u);
  EXPECT_EQ(a.json("cmd_history_list", obj({{"limit", 5000}})).size(), 1000u);
  EXPECT_EQ(a.call("cmd_history_list", obj({{"limit", 0}})), "[]");
  EXPECT_EQ(a.json("cmd_history_list", obj({{"limit", 1}}))[0]["command"], "newest");
  EXPECT_TRUE(a.call("cmd_history_list", obj({{"limit", -1}})).starts_with("ERR:invalid args `limit`"));
}

TEST(History, SearchMatchesWildcardsLiterally) {
  InventoryApp a("history-search");
  // Three commands have a near twin that a wrongly handled special character could confuse with
  // them. Consecutive commands differ, so nothing folds and seven rows are stored.
  for (const char* c : {"grep 50% log", "grep 50x log", "a_b", "axb", "dir\\sub", "dir/sub", "SELECT 1"})
    a.call("cmd_history_add", hist(1, c));
  auto find = [&](const std::string& q) {
    std::vector<std::string> out;
    for (const auto& e : a.json("cmd_history_list", obj({{"query", q}}))) out.push_back(e["command"]);
    // Sorting makes the comparison independent of the order in which the list returns its entries.
    std::sort(out.begin(), out.end());
    return out;
  };
  // If "%" acted as a LIKE wildcard, "grep 50x log" would match as well; in the same way an active
  // "_" would let "a_b" find "axb".
  EXPECT_EQ(find("50%"), std::vector<std::string>{"grep 50% log"});
  EXPECT_EQ(find("a_b"), std::vector<std::string>{"a_b"});
  EXPECT_EQ(find("r\\s"), std::vector<std::string>{"dir\\sub"});
  // The search ignores ASCII case, and a blank query counts as no filter, so it returns the seven
  // rows.
  EXPECT_EQ(find("select"), std::vector<std::string>{"SELECT 1"});
  EXPECT_EQ(find("   ").size(), 7u);
}

TEST(SnippetsAndNotes, OrderAndKeyForm) {
  InventoryApp a("snippets");
  for (auto c : {"one", "two", "three"}) {
    EXPECT_EQ(a.call("add_command", obj({{"title", c}, {"content", std::string(c) + " cmd"}})), "null");
    EXPECT_EQ(a.call("add_note", obj({{"title", c}, {"body", std::string(c) + " body"}})), "null");
  }
  // Snippets list the oldest first and notes the newest first. The comparison is on raw text, so
  // it also fixes the alphabetical order of the keys.
  auto snippets = a.call("get_commands");
  EXPECT_TRUE(snippets.starts_with(R"([{"content":"one cmd","id":1,"title":"one"})")) << snippets;
  auto notes = a.call("get_notes");
  EXPECT_TRUE(notes.starts_with(R"([{"body":"three body","id":3,"title":"three"})")) << notes;
  EXPECT_EQ(a.call("edit_command", obj({{"id", 2}, {"title", ""}, {"content", ""}})), "null");
  EXPECT_EQ(a.json("get_commands")[1]["title"], "");
  // Editing an id that does not exist succeeds and changes nothing.
  EXPECT_EQ(a.call("edit_note", obj({{"id", 99}, {"title", "x"}, {"body", "y"}})), "null");
  EXPECT_EQ(a.call("delete_note", obj({{"id", 1}})), "null");
  EXPECT_EQ(a.json("get_notes").size(), 2u);
  // Ids must be whole numbers that fit in 32 bits: 1.5 is not rounded, and 4294967296 is refused
  // instead of being cut down to its low bits.
  EXPECT_TRUE(a.call("delete_note", obj({{"id", 1.5}})).starts_with("ERR:invalid args `id` for command `delete_note`"));
  EXPECT_TRUE(a.call("edit_command", obj({{"id", 4294967296LL}, {"title", ""}, {"content", ""}}))
                  .starts_with("ERR:invalid args `id` for command `edit_command`"));
  EXPECT_EQ(a.call("delete_command", obj({{"id", 3}})), "null");
  EXPECT_EQ(a.json("get_commands").size(), 2u);
}

}  // namespace
}  // namespace tessaline::test
