// Managing a share's members across three machines: bridges with data folders of their own
// against the stand-in service. Role change, revocation with a new key, leaving, deleting.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "test_support/bridge_process.hpp"
#include "test_support/fake_cloud.hpp"
#include "test_support/share_bridge_support.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;

// Drives three bridges, one per account, through the life of a share: invite, import, role change,
// revocation, leaving and deletion. Machines exchange nothing directly; a change is seen elsewhere
// only after its author runs sync_now and the reader then does the same, so the order of those
// calls is part of each check. Folder names, sorted so that the order of the answer doesn't
// matter, stand for the contents of a profile.
std::vector<std::string> folder_names(const BridgeProcess& bridge) {
  std::vector<std::string> names;
  for (const auto& f : ok(bridge, "get_folders")) names.push_back(f["name"]);
  std::sort(names.begin(), names.end());
  return names;
}

// One machine of one account, signed in with its sharing identity unlocked.
struct Machine {
  Machine(FakeCloud& cloud, const std::string& email)
      : email(email),
        dir(fresh_dir("share-admin-" + email.substr(0, email.find('@')))),
        bridge(dir, {"--cloud-url", cloud.url(), "--cloud-ca", cloud.ca_file()}) {
    cloud.add_account(email, kAccountPassword);
    EXPECT_TRUE(bridge.ready());
    ok(bridge, "cloud_login", {{"email", email}, {"password", kAccountPassword}});
    ok(bridge, "setup_identity", {{"encPassphrase", email + " passphrase"}});
  }
  // The process is stopped first, so it no longer works in the folder when that is removed.
  ~Machine() {
    bridge.stop();
    std::filesystem::remove_all(dir);
  }
  // The role and revoke commands name a member by this number, not by email, so the test looks it
  // up in the service's own state.
  std::int64_t user_id(const FakeCloud& cloud) const { return cloud.state()["accounts"][email]["user_id"]; }

  std::string email;
  // Must stay declared before bridge: members are initialised in declaration order, and the bridge
  // is started with this path.
  std::filesystem::path dir;
  BridgeProcess bridge;
};

TEST(ShareAdministrationThroughTheBridge, RoleRevocationLeaveAndDelete) {
  // Declared before the machines, so it is destroyed after them and still there while their
  // bridges stop.
  FakeCloud cloud;
  ASSERT_TRUE(cloud.ready());
  Machine owner(cloud, "ada@example.org");
  Machine bob(cloud, "bob@example.org");
  Machine dave(cloud, "dave@example.org");

  ok(owner.bridge, "create_profile", {{"name", "work"}, {"password", "vault password"}});
  ok(owner.bridge, "add_folder", {{"name", "Racks"}});
  const std::string share_id = ok(owner.bridge, "share_current_profile", {{"name", "Team"}})["share_id"];
  for (const Machine* m : {&bob, &dave}) {
    ok(owner.bridge, "invite_to_share", {{"shareId", share_id}, {"email", m->email}, {"role", "editor"}});
    ok(m->bridge, "accept_share", {{"shareId", share_id}});
  }
  // The folder was made before the share, but members can import it only once a round has sent it
  // there.
  ok(owner.bridge, "sync_now");
  for (const Machine* m : {&bob, &dave}) {
    ok(m->bridge, "import_shared_profile",
       {{"shareId", share_id}, {"localName", "team"}, {"vaultPassword", "member vault password"}});
    EXPECT_EQ(folder_names(m->bridge), std::vector<std::string>{"Racks"});
    EXPECT_EQ(ok(m->bridge, "profile_share_status")["role"], "editor");
  }
  EXPECT_EQ(ok(owner.bridge, "profile_share_status"), json({{"profile", "work"},
                                                            {"share_id", share_id},
                                                            {"role", "owner"},
                                                            {"identity_unlocked", true},
                                                            {"signed_in", true},
                                                            {"email", owner.email}}));

  // Bob becomes a viewer: his changes no longer reach the share.
  ok(owner.bridge, "share_set_role", {{"shareId", share_id}, {"memberUserId", bob.user_id(cloud)}, {"role", "user"}});
  // The command's word for a viewer is "user"; "viewer" itself is turned down.
  EXPECT_EQ(invoke(owner.bridge, "share_set_role",
                   {{"shareId", share_id}, {"memberUserId", bob.user_id(cloud)}, {"role", "viewer"}}),
            json({{"err", "[SHARE] BAD_ROLE"}}));
  // Bob's round still succeeds as a viewer. The new folder stays in his own copy, where later
  // checks find it, and the owner's round after his must not bring it in.
  ok(bob.bridge, "add_folder", {{"name", "Bob's"}});
  ok(bob.bridge, "sync_now");
  ok(owner.bridge, "sync_now");
  EXPECT_EQ(folder_names(owner.bridge), std::vector<std::string>{"Racks"});

  // Dave is revoked: the owner's next records travel under a key he never receives.
  EXPECT_EQ(ok(owner.bridge, "share_revoke", {{"shareId", share_id}, {"memberUserId", dave.user_id(cloud)}}),
            json(nullptr));
  // Made after the revocation, so this folder tells the two members apart: Bob receives it, Dave
  // doesn't.
  ok(owner.bridge, "add_folder", {{"name", "Secret"}});
  ok(owner.bridge, "sync_now");
  ok(bob.bridge, "sync_now");
  EXPECT_EQ(folder_names(bob.bridge), (std::vector<std::string>{"Bob's", "Racks", "Secret"}));
  // The service turns Dave's round away, yet what he had already pulled stays readable on his
  // machine. A fresh import below fails differently, as if the share didn't exist.
  EXPECT_EQ(invoke(dave.bridge, "sync_now"), json({{"err", "[CLOUD] FORBIDDEN: not a member of this share"}}));
  EXPECT_EQ(folder_names(dave.bridge), std::vector<std::string>{"Racks"});
  ok(dave.bridge, "close_profile");
  EXPECT_EQ(invoke(dave.bridge, "import_shared_profile",
                   {{"shareId", share_id}, {"localName", "again"}, {"vaultPassword", "member vault password"}}),
            json({{"err", "[CLOUD] NOT_FOUND: no such share"}}));

  // Bob leaves; his copy stays as a personal profile. The owner then deletes the share.
  EXPECT_EQ(ok(bob.bridge, "stop_sharing"), json(nullptr));
  EXPECT_EQ(ok(bob.bridge, "profile_share_status")["share_id"], nullptr);
  EXPECT_EQ(folder_names(bob.bridge), (std::vector<std::string>{"Bob's", "Racks", "Secret"}));
  EXPECT_EQ(invoke(bob.bridge, "stop_sharing"), json({{"err", "[SHARE] NOT_SHARED: this profile isn't shared"}}));
  // The same command has two outcomes: from Bob, a member, it ended only his part, while from the
  // owner it removes the share from the service.
  EXPECT_EQ(ok(owner.bridge, "stop_sharing"), json(nullptr));
  EXPECT_FALSE(cloud.state()["shares"].contains(share_id));
  EXPECT_EQ(ok(owner.bridge, "profile_share_status")["role"], nullptr);
  EXPECT_EQ(ok(owner.bridge, "sync_now")["pushed"], 3);  // its two folders and the escrow record, personally
}

}  // namespace
}  // namespace tessaline::test
