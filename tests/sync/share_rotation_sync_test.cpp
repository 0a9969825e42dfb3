// A share's life across apps with data folders of their own, through real sync rounds against the
// stand-in service: records reach the members, a revocation replaces the key, the remaining
// members adopt it in their next round, the revoked one can neither reach the share nor open what
// is synced afterwards; role change, leaving and deleting follow.
#include <gtest/gtest.h>

#include "sync/sync.hpp"
#include "test_support/cloud_profile_app.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;

constexpr const char* kShareId = "0123456789abcdef0123456789abcdef";

// A signed-in app with a published, unlocked sharing identity.
struct Account {
  Account(FakeCloud& fake, const std::string& email) : app(fake, email.substr(0, email.find('@'))), email(email) {
    app.sign_in(email);
    identity = *sync::generate_identity_keys();
    auto pub = identity.public_key();
    auto published =
        app.t.run(cloud::publish_identity_keys(app.t.app, *app.cloud_state(), sync::hex_encode(pub), "00", "00"));
    EXPECT_TRUE(published.has_value());
    cloud::SharingIdentity both;
    both.bytes = identity.bytes.bytes;
    app.t.run(cloud::set_unlocked_identity(*app.cloud_state(), both));
  }
  std::int64_t user_id(FakeCloud& fake) const { return fake.state()["accounts"][email]["user_id"]; }
  std::string sync() { return app.call("sync_now"); }
  std::vector<std::string> note_titles() { return app.column("SELECT title FROM notes ORDER BY title"); }

  CloudProfileApp app;
  std::string email;
  sync::SharingIdentity identity;
};

class ShareRotationSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.ready()); }

  // The owner's open profile becomes the share; every member gets a grant, accepts, and opens a
  // profile of its own bound to the share, its key still to be taken from the service.
  void share(Account& owner, const std::vector<std::pair<Account*, std::string>>& invited) {
    owner.app.create_profile("team");
    auto dek = *sync::hex_decode(owner.app.one("SELECT value FROM sync_meta WHERE key='dek'"));
    owner.app.exec(std::string("INSERT INTO sync_meta(key,value) VALUES('share_id','") + kShareId +
                   "'),('share_role','owner'),('share_name','Team')");
    auto& oa = owner.app.t;
    auto own = *sync::seal_for_member(owner.identity.public_key(), dek);
    ASSERT_TRUE(
        oa.run(cloud::create_share_remote(oa.app, *owner.app.cloud_state(), kShareId, "Team", sync::hex_encode(own)))
            .value());
    for (auto& [member, role] : invited) {
      auto grant = *sync::seal_for_member(member->identity.public_key(), dek);
      ASSERT_TRUE(oa.run(cloud::invite_share_member(oa.app, *owner.app.cloud_state(), kShareId, member->email, role,
                                                    sync::hex_encode(grant)))
                      .has_value());
      auto& ma = member->app.t;
      ASSERT_TRUE(ma.run(cloud::accept_share_remote(ma.app, *member->app.cloud_state(), kShareId)).has_value());
      member->app.create_profile("joined");
      std::string rows = "INSERT INTO sync_meta(key,value) VALUES('share_id','";
      rows += kShareId;
      rows += "'),('share_role','" + role + "')";
      member->app.exec(rows);
    }
  }

  // The owner shares with two editors, bob and dave; the owner and bob have synced once. Answers
  // the key bob holds.
  std::string share_with_two_editors(Account& owner, Account& bob, Account& dave) {
    share(owner, {{&bob, "editor"}, {&dave, "editor"}});
    EXPECT_TRUE(owner.sync().starts_with("{"));
    EXPECT_TRUE(bob.sync().starts_with("{"));
    return bob.app.one("SELECT value FROM sync_meta WHERE key='dek'");
  }

  FakeCloud fake;
};

TEST_F(ShareRotationSyncTest, RevocationLocksTheRevokedMemberOutOfNewRecords) {
  Account owner(fake, "owner@example.org");
  Account bob(fake, "bob@example.org");
  Account dave(fake, "dave@example.org");
  share(owner, {{&bob, "editor"}, {&dave, "editor"}});

  owner.app.exec("INSERT INTO notes(title, body) VALUES('before', 'everyone')");
  ASSERT_TRUE(owner.sync().starts_with("{\"pushed\":")) << owner.sync();
  ASSERT_TRUE(bob.sync().starts_with("{")) << bob.sync();
  ASSERT_TRUE(dave.sync().starts_with("{")) << dave.sync();
  EXPECT_EQ(bob.note_titles(), std::vector<std::string>{"before"});
  EXPECT_EQ(dave.note_titles(), std::vector<std::string>{"before"});
  const std::string old_key = dave.app.one("SELECT value FROM sync_meta WHERE key='dek'");
  EXPECT_EQ(old_key, owner.app.one("SELECT value FROM sync_meta WHERE key='dek'"));

  ASSERT_EQ(owner.app.call("share_revoke", {{"shareId", kShareId}, {"memberUserId", dave.user_id(fake)}}), "null");
  const std::string new_key = owner.app.one("SELECT value FROM sync_meta WHERE key='dek'");
  EXPECT_NE(new_key, old_key);

  owner.app.exec("INSERT INTO notes(title, body) VALUES('after', 'not for dave')");
  ASSERT_TRUE(owner.sync().starts_with("{")) << owner.sync();
  ASSERT_TRUE(bob.sync().starts_with("{")) << bob.sync();
  EXPECT_EQ(bob.app.one("SELECT value FROM sync_meta WHERE key='dek'"), new_key);
  EXPECT_EQ(bob.note_titles(), (std::vector<std::string>{"after", "before"}));

  EXPECT_EQ(dave.sync(), "ERR:[CLOUD] FORBIDDEN: not a member of this share");
  EXPECT_EQ(dave.note_titles(), std::vector<std::string>{"before"});
  // Even with the service's copy in hand, the key dave kept does not open what was written after
  // the revocation; the new key does.
  vault::VaultKey kept, fresh;
  std::ranges::copy(*sync::hex_decode(old_key), kept.bytes.begin());
  std::ranges::copy(*sync::hex_decode(new_key), fresh.bytes.begin());
  const std::string after = owner.app.one("SELECT uuid FROM notes WHERE title='after'");
  const auto record = fake.state()["shares"][kShareId]["records"][after];
  ASSERT_TRUE(record["blob"].is_string()) << record.dump();
  EXPECT_FALSE(sync::decrypt_record_blob(record["blob"].get<std::string>(), kept).has_value());
  EXPECT_TRUE(sync::decrypt_record_blob(record["blob"].get<std::string>(), fresh).has_value());
}

// As after a restart: the sharing identity is no longer unlocked.
asio::awaitable<void> lock_identity(cloud::CloudState& s) {
  auto session = co_await s.session.lock();
  session->identity.reset();
}

// An editor whose identity is locked when the key is rotated keeps receiving but sends nothing
// until it is unlocked: nothing of its work is sealed with the key the revoked member holds.
TEST_F(ShareRotationSyncTest, ALockedEditorSendsNothingAfterARotationUntilUnlocked) {
  Account owner(fake, "owner@example.org");
  Account bob(fake, "bob@example.org");
  Account dave(fake, "dave@example.org");
  const std::string old_key = share_with_two_editors(owner, bob, dave);

  bob.app.t.run(lock_identity(*bob.app.cloud_state()));
  ASSERT_EQ(owner.app.call("share_revoke", {{"shareId", kShareId}, {"memberUserId", dave.user_id(fake)}}), "null");
  owner.app.exec("INSERT INTO notes(title, body) VALUES('by owner', 'after')");
  ASSERT_TRUE(owner.sync().starts_with("{"));

  bob.app.exec("INSERT INTO notes(title, body) VALUES('by bob', 'while locked')");
  const std::size_t exchanges = requests_to(fake, "/shares/sync").size();
  EXPECT_EQ(bob.sync(), "ERR:[SHARE] IDENTITY_LOCKED: unlock your sharing identity to sync this shared profile");
  auto sent = requests_to(fake, "/shares/sync");
  ASSERT_EQ(sent.size(), exchanges + 1);
  EXPECT_EQ(json::parse(sent.back().body)["records"].size(), 0u);
  EXPECT_EQ(bob.app.one("SELECT value FROM sync_meta WHERE key='dek'"), old_key);
  const std::string bob_note = bob.app.one("SELECT uuid FROM notes WHERE title='by bob'");
  EXPECT_FALSE(fake.state()["shares"][kShareId]["records"].contains(bob_note));

  // Unlocked again, the next round adopts the new key and sends with it.
  cloud::SharingIdentity both;
  both.bytes = bob.identity.bytes.bytes;
  bob.app.t.run(cloud::set_unlocked_identity(*bob.app.cloud_state(), both));
  ASSERT_TRUE(bob.sync().starts_with("{")) << bob.sync();
  EXPECT_EQ(bob.app.one("SELECT value FROM sync_meta WHERE key='dek'"),
            owner.app.one("SELECT value FROM sync_meta WHERE key='dek'"));
  ASSERT_TRUE(owner.sync().starts_with("{"));
  EXPECT_EQ(owner.note_titles(), (std::vector<std::string>{"by bob", "by owner"}));
  EXPECT_EQ(bob.note_titles(), (std::vector<std::string>{"by bob", "by owner"}));
}

// An editor whose copy of the new key could not be sent keeps writing with the old one, which the
// revoked member holds, and the owner could not read it. The owner's next rounds send the key
// again (naming the editor while that fails), and the editor's work arrives under the new key.
TEST_F(ShareRotationSyncTest, TheOwnersRoundsSendTheNewKeyToAnEditorTheRevocationMissed) {
  Account owner(fake, "owner@example.org");
  Account bob(fake, "bob@example.org");
  Account dave(fake, "dave@example.org");
  const std::string old_key = share_with_two_editors(owner, bob, dave);
  auto invite_fails = [&] {
    fake.script({{"method", "POST"},
                 {"path", "/shares/invite"},
                 {"status", 500},
                 {"body", R"({"error":"BUSY"})"},
                 {"times", 1}});
  };

  invite_fails();
  const std::string revoked =
      owner.app.call("share_revoke", {{"shareId", kShareId}, {"memberUserId", dave.user_id(fake)}});
  EXPECT_TRUE(revoked.starts_with("ERR:[SHARE] RESEAL_FAILED: ")) << revoked;
  EXPECT_NE(revoked.find("bob@example.org"), std::string::npos) << revoked;
  const std::string new_key = owner.app.one("SELECT value FROM sync_meta WHERE key='dek'");
  ASSERT_NE(new_key, old_key);

  // Bob still holds the old key and writes with it.
  bob.app.exec("INSERT INTO notes(title, body) VALUES('by bob', 'old key')");
  ASSERT_TRUE(bob.sync().starts_with("{")) << bob.sync();
  EXPECT_EQ(bob.app.one("SELECT value FROM sync_meta WHERE key='dek'"), old_key);

  // The owner's round tries again; while that fails, its answer names bob once the exchange is done.
  invite_fails();
  const std::size_t exchanges = requests_to(fake, "/shares/sync").size();
  const std::string first = owner.sync();
  EXPECT_TRUE(first.starts_with("ERR:[SHARE] RESEAL_FAILED: ")) << first;
  EXPECT_NE(first.find("bob@example.org"), std::string::npos) << first;
  EXPECT_EQ(requests_to(fake, "/shares/sync").size(), exchanges + 1);
  // The next one gets through, and then has nothing left to send.
  ASSERT_TRUE(owner.sync().starts_with("{")) << "the retry did not reach bob";
  const std::size_t invites = requests_to(fake, "/shares/invite").size();
  ASSERT_TRUE(owner.sync().starts_with("{"));
  EXPECT_EQ(requests_to(fake, "/shares/invite").size(), invites);

  // Bob takes the new key in his next round; the copy of his work that the service kept under the
  // old key is replaced by one under the new key in the round after.
  ASSERT_TRUE(bob.sync().starts_with("{")) << bob.sync();
  EXPECT_EQ(bob.app.one("SELECT value FROM sync_meta WHERE key='dek'"), new_key);
  ASSERT_TRUE(bob.sync().starts_with("{")) << bob.sync();
  ASSERT_TRUE(owner.sync().starts_with("{"));
  EXPECT_EQ(owner.note_titles(), std::vector<std::string>{"by bob"});
}

TEST_F(ShareRotationSyncTest, RoleChangeLeaveAndDelete) {
  Account owner(fake, "owner@example.org");
  Account bob(fake, "bob@example.org");
  share(owner, {{&bob, "editor"}});
  ASSERT_TRUE(owner.sync().starts_with("{"));

  // As an editor bob's note reaches the owner; once made a user, his changes stay his own.
  bob.app.exec("INSERT INTO notes(title, body) VALUES('by bob', 'editor')");
  ASSERT_TRUE(bob.sync().starts_with("{"));
  ASSERT_TRUE(owner.sync().starts_with("{"));
  EXPECT_EQ(owner.note_titles(), std::vector<std::string>{"by bob"});
  ASSERT_EQ(
      owner.app.call("share_set_role", {{"shareId", kShareId}, {"memberUserId", bob.user_id(fake)}, {"role", "user"}}),
      "null");
  bob.app.exec("INSERT INTO notes(title, body) VALUES('by bob again', 'viewer')");
  ASSERT_TRUE(bob.sync().starts_with("{"));
  ASSERT_TRUE(owner.sync().starts_with("{"));
  EXPECT_EQ(owner.note_titles(), std::vector<std::string>{"by bob"});

  // Bob leaves: his profile keeps its records and syncs on as a personal one.
  ASSERT_EQ(bob.app.call("stop_sharing"), "null");
  EXPECT_FALSE(fake.state()["shares"][kShareId]["members"].contains(bob.email));
  EXPECT_EQ(bob.app.call("profile_share_status"),
            R"({"profile":"joined","share_id":null,"role":null,"identity_unlocked":true,"signed_in":true,)"
            R"("email":"bob@example.org"})");
  ASSERT_TRUE(bob.sync().starts_with("{"));
  EXPECT_EQ(requests_to(fake, "/sync").size(), 1u);

  // The owner deletes the share.
  ASSERT_EQ(owner.app.call("stop_sharing"), "null");
  EXPECT_FALSE(fake.state()["shares"].contains(kShareId));
  EXPECT_EQ(owner.app.one("SELECT count(*) FROM sync_meta WHERE key LIKE 'share_%'"), "0");
}

}  // namespace
}  // namespace tessaline::test
