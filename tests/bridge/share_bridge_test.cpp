// Sharing a profile between two machines of two accounts: two bridges with data folders of their
// own against the stand-in service.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sync/key_pins.hpp"
#include "sync/sync.hpp"
#include "test_support/bridge_process.hpp"
#include "test_support/fake_cloud.hpp"
#include "test_support/share_bridge_support.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;

constexpr const char* kOwner = "ada@example.org";
constexpr const char* kMember = "bob@example.org";
TEST(SharingThroughTheBridge, OwnerSharesAndTheMemberImportsTheRecords) {
  FakeCloud cloud;
  ASSERT_TRUE(cloud.ready());
  cloud.add_account(kOwner, kAccountPassword);
  cloud.add_account(kMember, kAccountPassword);
  const auto owner_dir = fresh_dir("share-owner");
  const auto member_dir = fresh_dir("share-member");
  const std::vector<std::string> args{"--cloud-url", cloud.url(), "--cloud-ca", cloud.ca_file()};
  BridgeProcess owner(owner_dir, args);
  BridgeProcess member(member_dir, args);
  ASSERT_TRUE(owner.ready());
  ASSERT_TRUE(member.ready());

  ok(owner, "cloud_login", {{"email", kOwner}, {"password", kAccountPassword}});
  ok(owner, "setup_identity", {{"encPassphrase", "owner passphrase"}});
  ok(owner, "create_profile", {{"name", "work"}, {"password", "vault password"}});
  ok(owner, "add_folder", {{"name", "Racks"}});
  const std::string share_id = ok(owner, "share_current_profile", {{"name", "Team"}})["share_id"];
  // Fatal, because the later commands are all built on this id.
  ASSERT_EQ(share_id.size(), 32u);

  ok(member, "cloud_login", {{"email", kMember}, {"password", kAccountPassword}});
  // The member has an account and is signed in but has no sharing identity yet, so the invitation
  // must fail. This call has to stay before the member's setup_identity; the same invitation
  // succeeds after it.
  EXPECT_EQ(invoke(owner, "invite_to_share", {{"shareId", share_id}, {"email", kMember}, {"role", "editor"}}),
            json::parse(R"({"err":"[SHARE] NO_ACCOUNT: that email hasn't set up sharing yet"})"));
  ok(member, "setup_identity", {{"encPassphrase", "member passphrase"}});
  // The answers name the fingerprint of each key used, as the other side's identity shows it.
  auto fingerprint_of = [](const BridgeProcess& b) {
    // A key that doesn't decode gives an empty string, so the result is never read through when it
    // holds nothing.
    auto key = sync::hex_decode(ok(b, "identity_status")["public_key"].get<std::string>());
    return key ? sync::key_fingerprint(*key) : std::string();
  };
  // The expected fingerprint is worked out from the member's own bridge, while the answer comes
  // from the owner's, so a match shows that the owner used the member's real key. accept_share is
  // checked the same way in the other direction.
  EXPECT_EQ(ok(owner, "invite_to_share", {{"shareId", share_id}, {"email", kMember}, {"role", "editor"}}),
            json({{"email", kMember}, {"fingerprint", fingerprint_of(member)}}));

  const json listed = ok(member, "list_shares");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], json({{"share_id", share_id},
                             {"name", "Team"},
                             {"role", "editor"},
                             {"status", "pending"},
                             {"owner_email", kOwner}}));
  EXPECT_EQ(ok(member, "accept_share", {{"shareId", share_id}}),
            json({{"role", "editor"}, {"owner_email", kOwner}, {"fingerprint", fingerprint_of(owner)}}));
  // Relies on the order of the list, with the invited member second. The same membership was
  // "pending" in the member's list before the acceptance.
  EXPECT_EQ(ok(owner, "share_member_list", {{"shareId", share_id}})[1]["status"], "active");

  // The owner's records reach the share with a round; the member's import pulls them.
  EXPECT_EQ(ok(owner, "sync_now")["pushed"], 1);
  // The one record pulled is the one the owner has just pushed, the folder "Racks". Nothing goes
  // the other way, as the member has made no change yet.
  EXPECT_EQ(ok(member, "import_shared_profile",
               {{"shareId", share_id}, {"localName", "team"}, {"vaultPassword", "member vault password"}}),
            json({{"pushed", 0}, {"pulled", 1}}));
  const json folders = ok(member, "get_folders");
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0]["name"], "Racks");
  // The local name "team" decides the file name, not the share's name "Team" or the owner's
  // "work".
  EXPECT_TRUE(std::filesystem::exists(member_dir / "profiles" / "team.tessaline"));

  // An editor's change travels back to the owner.
  ok(member, "add_folder", {{"name", "Spares"}});
  // One folder was added, but the round counts two records, and the owner must pull that same
  // number. The folder list still grows by one, to "Racks" and "Spares".
  EXPECT_EQ(ok(member, "sync_now")["pushed"], 2);
  EXPECT_EQ(ok(owner, "sync_now")["pulled"], 2);
  std::vector<std::string> names;
  for (const auto& f : ok(owner, "get_folders")) names.push_back(f["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Racks", "Spares"}));

  // Both processes end before their folders are removed.
  owner.stop();
  member.stop();
  std::filesystem::remove_all(owner_dir);
  std::filesystem::remove_all(member_dir);
}

}  // namespace
}  // namespace tessaline::test
