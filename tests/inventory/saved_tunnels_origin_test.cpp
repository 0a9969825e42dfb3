// Where a shared server's saved tunnels come from, as the connect reads it: the profile's own
// saves (the editor, a copy, the Ports panel's save) against records merged from other members,
// whatever editor label those carry.
#include <gtest/gtest.h>

#include "ssh_manager/tunnel_origin.hpp"
#include "test_support/inventory_test_support.hpp"
#include "test_support/member_merge.hpp"

namespace tessaline::test {
namespace {

const Json kWide = Json::array({obj({{"type", "L"}, {"local", "0.0.0.0:8022"}, {"remote", "127.0.0.1:22"}})});
const Json kWider = Json::array({obj({{"type", "D"}, {"local", "[::]:1080"}, {"remote", ""}})});

struct SharedInventory : InventoryApp {
  SharedInventory() : InventoryApp("tunnel-origin") {
    exec("INSERT INTO sync_meta(key, value) VALUES('share_id', 'share-1'), ('editor_label', 'owner@example.org')");
  }
  bool from_elsewhere(std::int64_t id) {
    auto g = vault::lock_open_database(*v.db());
    EXPECT_TRUE(g.has_value());
    return ssh::saved_by_another_member(***g, static_cast<std::int32_t>(id));
  }
  std::string edit(std::int64_t id, const Json& tunnels) {
    return call("edit_server", obj({{"id", id},
                                    {"name", "web"},
                                    {"host", "10.0.0.1"},
                                    {"port", 22},
                                    {"proxyType", "none"},
                                    {"proxyHost", ""},
                                    {"proxyPort", 1080},
                                    {"tunnels", tunnels},
                                    {"authType", "custom_pass"}}));
  }
  std::int64_t clone(std::int64_t id) { return std::stoll(call("clone_server", obj({{"id", id}}))); }
  void merge(std::int64_t id, const nlohmann::ordered_json& changes, const std::string& label) {
    merge_server_from_member(*v.db(), id, changes, label);
  }
};

TEST(SavedTunnelsOrigin, AMergedTextCountsAsAnotherMembersWhateverItsLabel) {
  SharedInventory a;
  const auto id = a.add_server(obj({{"tunnels", kWide}}));
  EXPECT_FALSE(a.from_elsewhere(id)) << "added here";
  EXPECT_FALSE(a.from_elsewhere(a.clone(id))) << "a copy of a server written here";

  // Another member rewrites the tunnels and signs with the owner's own label.
  a.merge(id, {{"tunnels", kWider.dump()}}, "owner@example.org");
  EXPECT_EQ(a.one("SELECT edited_by FROM servers WHERE id=" + std::to_string(id)), "owner@example.org");
  EXPECT_TRUE(a.from_elsewhere(id)) << "a copied label";
  EXPECT_TRUE(a.from_elsewhere(a.clone(id))) << "a copy carries where the tunnels came from";

  // The owner saves the server in the editor: the list is theirs now.
  EXPECT_EQ(a.edit(id, kWider), "null");
  EXPECT_FALSE(a.from_elsewhere(id));
  // A member's change elsewhere in the record leaves the owner's tunnels text as it was written.
  a.merge(id, {{"name", "renamed"}}, "member@example.org");
  EXPECT_EQ(a.one("SELECT name FROM servers WHERE id=" + std::to_string(id)), "renamed");
  EXPECT_FALSE(a.from_elsewhere(id));
  // A member's other text is theirs; their change back to the owner's last text is the owner's.
  a.merge(id, {{"tunnels", kWide.dump()}}, "member@example.org");
  EXPECT_TRUE(a.from_elsewhere(id));
  a.merge(id, {{"tunnels", kWider.dump()}}, "member@example.org");
  EXPECT_FALSE(a.from_elsewhere(id));

  // A personal profile has no other member.
  a.merge(id, {{"tunnels", kWide.dump()}}, "member@example.org");
  a.exec("DELETE FROM sync_meta WHERE key='share_id'");
  EXPECT_FALSE(a.from_elsewhere(id));

  // The note goes with its server.
  EXPECT_EQ(a.call("delete_server", obj({{"id", id}})), "null");
  EXPECT_EQ(a.one("SELECT count(*) FROM tunnels_written_here WHERE server_id=" + std::to_string(id)), "0");
}

// A profile saved before the note existed gets the table at its next open, with nothing in it: in
// a shared profile a label was all there was, so its wide tunnels wait until saved again.
TEST(SavedTunnelsOrigin, AnOlderProfileOpensWithNothingNotedAsWrittenHere) {
  SharedInventory a;
  const auto id = a.add_server(obj({{"tunnels", kWide}}));
  a.exec("DROP TABLE tunnels_written_here");
  ASSERT_EQ(a.call("persist_vault"), "null");
  ASSERT_EQ(a.call("close_profile"), "null");
  ASSERT_EQ(a.call("select_profile", obj({{"name", "inv"}})), "true");
  ASSERT_EQ(a.call("setup_master_db", obj({{"password", "correct horse battery"}})), "null");
  EXPECT_EQ(a.one("SELECT count(*) FROM tunnels_written_here"), "0");
  EXPECT_TRUE(a.from_elsewhere(id));
  EXPECT_EQ(a.edit(id, kWide), "null");
  EXPECT_FALSE(a.from_elsewhere(id));
}

}  // namespace
}  // namespace tessaline::test
