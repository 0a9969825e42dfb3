// Share administration against the stateful stand-in service: roles, revocation with a new data
// key, leaving, deleting and stopping a share, and the share status of the open profile. The
// owner is a whole app with an open profile; the other members are signed-in cloud sessions of
// their own, with identities published on the service.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "cloud/cloud.hpp"
#include "sync/profile_share_binding.hpp"
#include "sync/sync.hpp"
#include "test_support/fake_cloud.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::sync {
namespace {

using nlohmann::json;
using test::FakeCloud;
using test::TestApp;

constexpr const char* kPassword = "correct horse";
constexpr const char* kOwnerEmail = "owner@example.org";
constexpr const char* kProfile = "team";
constexpr const char* kShareId = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
constexpr const char* kShareName = "Team servers";

std::string text_of(std::span<const std::uint8_t> bytes) { return hex_encode(bytes); }

// A signed-in account of the service with a published sharing identity.
struct Member {
  std::string email;
  std::int64_t user_id = 0;
  SharingIdentity identity;
  std::shared_ptr<cloud::CloudState> cloud;
};

class ShareAdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.ready());
    owner_app = std::make_unique<TestApp>(std::filesystem::path{}, endpoints());
    fake.add_account(kOwnerEmail, kPassword);
    ASSERT_TRUE(call("cloud_login", {{"email", kOwnerEmail}, {"password", kPassword}}).has_value());
    owner_identity = *generate_identity_keys();
    publish(*cloud_of_owner(), owner_identity);
    unlock_owner();
    ASSERT_EQ(call("create_profile", {{"name", kProfile}, {"password", kPassword}}).value(), "null");
  }

  Endpoints endpoints() const { return Endpoints{fake.url(), fake.url(), fake.ca_file(), false}; }
  CommandResult call(const std::string& name, json args = json::object()) {
    return owner_app->call(name, std::move(args));
  }
  std::shared_ptr<cloud::CloudState> cloud_of_owner() { return owner_app->app.states().find<cloud::CloudState>(); }
  std::shared_ptr<vault::DbState> db() { return owner_app->app.states().find<vault::DbState>(); }
  template <class T>
  T run(asio::awaitable<T> task) {
    return owner_app->run(std::move(task));
  }

  void publish(cloud::CloudState& s, const SharingIdentity& id) {
    auto pub = id.public_key();
    auto r = run(cloud::publish_identity_keys(owner_app->app, s, text_of(pub), "00", "00"));
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  void unlock_owner() {
    cloud::SharingIdentity both;
    both.bytes = owner_identity.bytes.bytes;
    run(cloud::set_unlocked_identity(*cloud_of_owner(), both));
  }
  asio::awaitable<void> forget_identity(cloud::CloudState& s) {
    auto session = co_await s.session.lock();
    session->identity.reset();
  }

  // A member account with its own session, its identity published unless `publish_key` is false.
  Member& add_member(const std::string& email, bool publish_key = true) {
    Member m;
    m.email = email;
    m.user_id = fake.add_account(email, kPassword);
    m.identity = *generate_identity_keys();
    cloud::CloudSession session;
    session.token = fake.session_for(email);
    session.email = email;
    m.cloud = std::make_shared<cloud::CloudState>(owner_app->runtime.executor(), fake.url(),
                                                  *cloud::make_cloud_client(endpoints()), std::move(session));
    if (publish_key) publish(*m.cloud, m.identity);
    return members.emplace(email, std::move(m)).first->second;
  }

  // Runs SQL on the open profile.
  void exec(const std::string& sql) {
    auto conn = db()->conn->lock();
    ASSERT_TRUE(conn && **conn);
    auto r = (**conn)->exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  std::optional<std::string> meta(const std::string& key) {
    auto conn = db()->conn->lock();
    if (!conn || !**conn) return std::nullopt;
    return sync_meta_or_none(***conn, key);
  }
  // A sync_meta value as the profile file holds it: the file opened by a second app on the same
  // data folder.
  std::optional<std::string> saved_meta(const std::string& profile, const std::string& key) {
    TestApp reader(owner_app->data_dir, endpoints());
    EXPECT_EQ(reader.call("select_profile", {{"name", profile}}).value(), "true");
    EXPECT_EQ(reader.call("setup_master_db", {{"password", kPassword}}).value(), "null");
    auto state = reader.app.states().find<vault::DbState>();
    auto conn = state->conn->lock();
    return sync_meta_or_none(***conn, key);
  }
  void mark_shared(const std::string& role = "owner", bool with_name = true) {
    exec(std::string("INSERT INTO sync_meta(key,value) VALUES('share_id','") + kShareId + "'),('share_role','" + role +
         "')");
    if (with_name) exec(std::string("INSERT INTO sync_meta(key,value) VALUES('share_name','") + kShareName + "')");
  }
  std::vector<std::uint8_t> dek_bytes(const std::optional<std::string>& hex) { return *hex_decode(hex.value()); }

  // The open profile shared by its owner, every member invited with its role and accepted.
  void share_with(const std::vector<std::pair<std::string, std::string>>& invited) {
    mark_shared();
    auto dek = dek_bytes(meta("dek"));
    auto& app = owner_app->app;
    auto& owner = *cloud_of_owner();
    auto own = *seal_for_member(owner_identity.public_key(), dek);
    ASSERT_TRUE(run(cloud::create_share_remote(app, owner, kShareId, kShareName, text_of(own))).value());
    for (const auto& [email, role] : invited) {
      auto& m = members.at(email);
      auto grant = *seal_for_member(m.identity.public_key(), dek);
      ASSERT_TRUE(run(cloud::invite_share_member(app, owner, kShareId, email, role, text_of(grant))).has_value());
      ASSERT_TRUE(run(cloud::accept_share_remote(app, *m.cloud, kShareId)).has_value());
    }
  }
  // The data key the service hands a member now, opened with its identity; empty when it does not open.
  std::string key_held_by(cloud::CloudState& s, const SharingIdentity& id) {
    auto reply = run(cloud::fetch_share_dek(owner_app->app, s, kShareId));
    if (!reply) return "unreachable: " + reply.error();
    auto opened = unseal_from_share(id.private_key(), *hex_decode(reply->sealed_dek));
    return opened ? text_of(opened->span()) : "";
  }
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path;
    return n;
  }
  std::string last_body(const std::string& path) {
    std::string body;
    for (const auto& r : fake.requests()) {
      if (r.path == path) body = r.body;
    }
    return body;
  }
  json share_on_service() { return fake.state()["shares"].value(kShareId, json()); }
  CommandResult revoke(std::int64_t user_id) {
    return call("share_revoke", {{"shareId", kShareId}, {"memberUserId", user_id}});
  }
  // Waits for the service to have read a request of that path (a held one stays unanswered).
  void wait_for_request(const std::string& path) {
    for (int i = 0; i < 6000 && requests_to(path) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(requests_to(path), 0u) << path;
  }
  // Locks the profile and opens another one bound to the same share, as a second copy would be.
  void switch_to_twin_profile() {
    ASSERT_EQ(call("close_profile").value(), "null");
    ASSERT_EQ(call("create_profile", {{"name", "twin"}, {"password", kPassword}}).value(), "null");
    mark_shared("owner");
  }

  FakeCloud fake;
  std::unique_ptr<TestApp> owner_app;
  SharingIdentity owner_identity;
  std::map<std::string, Member> members;
};

std::string rotation_failed(std::int64_t user_id, const std::string& why) {
  return "[SHARE] REVOKED_BUT_KEY_NOT_ROTATED: " + std::to_string(user_id) +
         " is out of the share, but the shared key could not be replaced (" + why +
         "). They can no longer reach the server, but they still hold the old key \xE2\x80\x94 retry from the "
         "members list to rotate it.";
}

TEST_F(ShareAdminTest, SetRoleAcceptsOnlyEditorAndUser) {
  auto& bob = add_member("bob@example.org");
  share_with({{bob.email, "editor"}});
  for (const std::string role : {"owner", "Editor", "viewer", "user ", ""}) {
    EXPECT_EQ(call("share_set_role", {{"shareId", kShareId}, {"memberUserId", bob.user_id}, {"role", role}}).error(),
              "[SHARE] BAD_ROLE")
        << role;
  }
  EXPECT_EQ(requests_to("/shares/set-role"), 0u);
  ASSERT_EQ(call("share_set_role", {{"shareId", kShareId}, {"memberUserId", bob.user_id}, {"role", "user"}}).value(),
            "null");
  EXPECT_EQ(last_body("/shares/set-role"), R"({"member_user_id":)" + std::to_string(bob.user_id) +
                                               R"(,"role":"user","share_id":")" + kShareId + "\"}");
  EXPECT_EQ(share_on_service()["members"][bob.email]["role"], "user");

  fake.script(
      {{"method", "POST"}, {"path", "/shares/set-role"}, {"status", 403}, {"body", R"({"error":"NO"})"}, {"times", 1}});
  EXPECT_EQ(call("share_set_role", {{"shareId", kShareId}, {"memberUserId", bob.user_id}, {"role", "editor"}}).error(),
            "[CLOUD] NO");
}

TEST_F(ShareAdminTest, RevokingRotatesTheKeyForEveryoneButTheRevokedMember) {
  auto& bob = add_member("bob@example.org");
  auto& carol = add_member("carol@example.org");
  auto& dave = add_member("dave@example.org");
  share_with({{bob.email, "editor"}, {carol.email, "user"}, {dave.email, "editor"}});
  const std::string old_key = meta("dek").value();
  ASSERT_EQ(key_held_by(*dave.cloud, dave.identity), old_key);

  testing::internal::CaptureStdout();
  ASSERT_EQ(revoke(dave.user_id).value(), "null");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const std::string new_key = meta("dek").value();
  EXPECT_NE(new_key, old_key);
  EXPECT_EQ(new_key.size(), 64u);
  EXPECT_EQ(saved_meta(kProfile, "dek"), new_key);
  EXPECT_EQ(key_held_by(*cloud_of_owner(), owner_identity), new_key);
  // The owner's profile remembers the grant its new key was registered with.
  EXPECT_EQ(saved_meta(kProfile, "share_grant"),
            share_on_service()["members"][kOwnerEmail]["sealed_dek"].get<std::string>());
  EXPECT_EQ(key_held_by(*bob.cloud, bob.identity), new_key);
  EXPECT_EQ(key_held_by(*carol.cloud, carol.identity), new_key);
  // The re-invitations keep each member's role; the revoked member is refused its key.
  auto share = share_on_service();
  EXPECT_EQ(share["members"][bob.email]["role"], "editor");
  EXPECT_EQ(share["members"][carol.email]["role"], "user");
  EXPECT_EQ(share["members"][dave.email]["status"], "revoked");
  EXPECT_EQ(share["name"], kShareName);
  EXPECT_TRUE(key_held_by(*dave.cloud, dave.identity).starts_with("unreachable: [CLOUD] NOT_FOUND"));

  // What is synced from now on is sealed with the new key, which the old one does not open.
  exec("INSERT INTO notes(title, body) VALUES('after', 'revocation')");
  vault::VaultKey fresh, old;
  std::ranges::copy(dek_bytes(new_key), fresh.bytes.begin());
  std::ranges::copy(dek_bytes(old_key), old.bytes.begin());
  std::vector<SyncRecord> records;
  {
    auto conn = db()->conn->lock();
    records = collect_sync_changes(***conn, fresh, "").value();
  }
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    ASSERT_TRUE(r.blob);
    EXPECT_TRUE(decrypt_record_blob(*r.blob, fresh).has_value());
    EXPECT_FALSE(decrypt_record_blob(*r.blob, old).has_value());
  }
}

TEST_F(ShareAdminTest, RevocationEdgeCases) {
  auto& bob = add_member("bob@example.org");
  auto& erin = add_member("erin@example.org", false);
  auto& dave = add_member("dave@example.org");
  share_with({{bob.email, "editor"}, {erin.email, "user"}, {dave.email, "user"}});

  // A member whose account has no sharing identity any more is passed over.
  ASSERT_EQ(revoke(dave.user_id).value(), "null");
  EXPECT_EQ(key_held_by(*bob.cloud, bob.identity), meta("dek"));
  EXPECT_EQ(last_body("/shares/invite").find(erin.email), std::string::npos);

  // Locked identity: the member is out, nothing is rotated.
  const auto before_locked = meta("dek");
  run(forget_identity(*cloud_of_owner()));
  const auto creates = requests_to("/shares/create");
  EXPECT_EQ(revoke(bob.user_id).error(), rotation_failed(bob.user_id, "[SHARE] IDENTITY_LOCKED"));
  EXPECT_EQ(share_on_service()["members"][bob.email]["status"], "revoked");
  EXPECT_EQ(meta("dek"), before_locked);
  EXPECT_EQ(requests_to("/shares/create"), creates);
  unlock_owner();

  // Everybody else revoked or without an identity: the owner's copy alone is replaced, no
  // invitation is sent.
  const auto invites = requests_to("/shares/invite");
  ASSERT_EQ(revoke(bob.user_id).value(), "null");
  EXPECT_EQ(requests_to("/shares/invite"), invites);
  EXPECT_NE(meta("dek"), before_locked);
  EXPECT_EQ(key_held_by(*cloud_of_owner(), owner_identity), meta("dek"));

  // Without a stored share name the share is registered again under the profile's name.
  exec("DELETE FROM sync_meta WHERE key='share_name'");
  ASSERT_EQ(revoke(bob.user_id).value(), "null");
  EXPECT_EQ(json::parse(last_body("/shares/create"))["name"], kProfile);

  // An error of the service after the revocation is wrapped; the local key stays.
  const auto kept = meta("dek");
  fake.script({{"method", "POST"},
               {"path", "/shares/members"},
               {"status", 500},
               {"body", R"({"error":"DOWN"})"},
               {"times", 1}});
  EXPECT_EQ(revoke(bob.user_id).error(), rotation_failed(bob.user_id, "[CLOUD] DOWN"));
  EXPECT_EQ(meta("dek"), kept);

  // A service that answers without replacing the owner's copy: keeping the key would let the
  // next sync round take the old one back.
  fake.script(
      {{"method", "POST"}, {"path", "/shares/create"}, {"status", 200}, {"body", R"({"ok":false})"}, {"times", 1}});
  EXPECT_EQ(revoke(bob.user_id).error(),
            rotation_failed(bob.user_id, "[SHARE] NOT_CREATED: the cloud service did not create the share"));
  EXPECT_EQ(meta("dek"), kept);

  // The revocation itself refused: its text as it is, nothing else sent.
  fake.script({{"method", "POST"},
               {"path", "/shares/revoke"},
               {"status", 403},
               {"body", R"({"error":"FORBIDDEN"})"},
               {"times", 1}});
  const auto all = fake.requests().size();
  EXPECT_EQ(revoke(bob.user_id).error(), "[CLOUD] FORBIDDEN");
  EXPECT_EQ(fake.requests().size(), all + 1);
}

TEST_F(ShareAdminTest, AFailedReSealFinishesTheRotationAndNamesTheMember) {
  auto& bob = add_member("bob@example.org");
  auto& carol = add_member("carol@example.org");
  auto& dave = add_member("dave@example.org");
  share_with({{bob.email, "editor"}, {carol.email, "user"}, {dave.email, "editor"}});
  const auto old_key = meta("dek");
  fake.script(
      {{"method", "POST"}, {"path", "/shares/invite"}, {"status", 500}, {"body", R"({"error":"BUSY"})"}, {"times", 1}});
  testing::internal::CaptureStdout();
  auto r = revoke(dave.user_id);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[SHARE] re-seal failed for bob@example.org: [CLOUD] BUSY\n");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("[SHARE] RESEAL_FAILED: ")) << r.error();
  EXPECT_NE(r.error().find("bob@example.org"), std::string::npos);
  EXPECT_EQ(r.error().find("carol@example.org"), std::string::npos);
  // The rotation went through: stored, saved, and the other member holds the new key.
  EXPECT_NE(meta("dek"), old_key);
  EXPECT_EQ(saved_meta(kProfile, "dek"), meta("dek"));
  EXPECT_EQ(key_held_by(*carol.cloud, carol.identity), meta("dek"));
  EXPECT_EQ(key_held_by(*bob.cloud, bob.identity), old_key);
}

TEST_F(ShareAdminTest, RevocationKeepsTheKeyOutOfAProfileOfAnotherShare) {
  auto& dave = add_member("dave@example.org");
  share_with({{dave.email, "editor"}});
  exec("UPDATE sync_meta SET value='another-share' WHERE key='share_id'");
  const auto kept = meta("dek");
  EXPECT_EQ(revoke(dave.user_id).error(), rotation_failed(dave.user_id, std::string(kNotThisShare)));
  EXPECT_EQ(meta("dek"), kept);
  EXPECT_EQ(requests_to("/shares/create"), 1u);  // the share's own creation only
  EXPECT_EQ(share_on_service()["members"][dave.email]["status"], "revoked");
}

TEST_F(ShareAdminTest, RevocationWritesNothingIntoAProfileOpenedMeanwhile) {
  auto& bob = add_member("bob@example.org");
  auto& dave = add_member("dave@example.org");
  share_with({{bob.email, "editor"}, {dave.email, "editor"}});
  fake.script({{"method", "POST"}, {"path", "/shares/members"}, {"gate", "members"}, {"times", 1}});
  auto pending = std::async(std::launch::async, [this, id = dave.user_id] { return revoke(id); });
  wait_for_request("/shares/members");
  switch_to_twin_profile();
  const auto twin_key = meta("dek");
  fake.release("members");
  EXPECT_EQ(pending.get().error(), rotation_failed(dave.user_id, std::string(kShareProfileChanged)));
  EXPECT_EQ(meta("dek"), twin_key);
  EXPECT_EQ(saved_meta("twin", "dek"), twin_key);
  // The service already holds the new key; the first profile takes it at its next sync round.
  EXPECT_NE(key_held_by(*bob.cloud, bob.identity), saved_meta(kProfile, "dek"));
}

TEST_F(ShareAdminTest, StopSharing) {
  // A personal profile: refused before anything is sent.
  EXPECT_EQ(call("stop_sharing").error(), "[SHARE] NOT_SHARED: this profile isn't shared");
  EXPECT_EQ(fake.requests().size(), requests_to("/auth/login") + requests_to("/keys/publish"));

  // The owner deletes the share; the markers go, in memory and in the file.
  share_with({});
  ASSERT_EQ(call("stop_sharing").value(), "null");
  EXPECT_EQ(last_body("/shares/delete"), std::string(R"({"share_id":")") + kShareId + "\"}");
  EXPECT_TRUE(share_on_service().is_null());
  for (const char* key : {"share_id", "share_role", "share_name"}) {
    EXPECT_EQ(meta(key), std::nullopt) << key;
    EXPECT_EQ(saved_meta(kProfile, key), std::nullopt) << key;
  }
  EXPECT_TRUE(meta("dek").has_value());

  // "Owner" is not "owner": it leaves instead.
  mark_shared("Owner");
  ASSERT_EQ(call("stop_sharing").value(), "null");
  EXPECT_EQ(requests_to("/shares/delete"), 1u);
  EXPECT_EQ(requests_to("/shares/leave"), 1u);
  EXPECT_EQ(meta("share_id"), std::nullopt);

  // Signed out: the owner keeps the markers, a member clears them anyway.
  ASSERT_EQ(call("cloud_logout").value(), "null");
  mark_shared("owner");
  EXPECT_EQ(call("stop_sharing").error(), "[CLOUD] NOT_SIGNED_IN");
  EXPECT_EQ(meta("share_id"), kShareId);
  exec("UPDATE sync_meta SET value='editor' WHERE key='share_role'");
  testing::internal::CaptureStdout();
  ASSERT_EQ(call("stop_sharing").value(), "null");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[SHARE] leave_share failed, clearing locally anyway: [CLOUD] NOT_SIGNED_IN\n");
  EXPECT_EQ(meta("share_id"), std::nullopt);
  EXPECT_EQ(saved_meta(kProfile, "share_role"), std::nullopt);
}

TEST_F(ShareAdminTest, StopSharingWritesNothingIntoAProfileOpenedMeanwhile) {
  share_with({});
  fake.script({{"method", "POST"}, {"path", "/shares/delete"}, {"gate", "delete"}, {"times", 1}});
  auto pending = std::async(std::launch::async, [this] { return call("stop_sharing"); });
  wait_for_request("/shares/delete");
  switch_to_twin_profile();
  fake.release("delete");
  EXPECT_EQ(pending.get().error(), std::string(kShareProfileChanged));
  EXPECT_EQ(meta("share_id"), kShareId);
  EXPECT_EQ(meta("share_role"), "owner");
}

TEST_F(ShareAdminTest, LeaveAndDeleteSendOneRequestAndChangeNothingLocally) {
  auto& bob = add_member("bob@example.org");
  share_with({{bob.email, "editor"}});
  ASSERT_EQ(call("share_leave", {{"shareId", "other share"}}).value(), "null");
  EXPECT_EQ(last_body("/shares/leave"), R"({"share_id":"other share"})");
  ASSERT_EQ(call("share_delete", {{"shareId", kShareId}}).value(), "null");
  EXPECT_TRUE(share_on_service().is_null());
  EXPECT_EQ(meta("share_id"), kShareId);
  fake.script(
      {{"method", "POST"}, {"path", "/shares/leave"}, {"status", 500}, {"body", R"({"error":"DOWN"})"}, {"times", 1}});
  EXPECT_EQ(call("share_leave", {{"shareId", kShareId}}).error(), "[CLOUD] DOWN");
  ASSERT_EQ(call("cloud_logout").value(), "null");
  const auto sent = fake.requests().size();
  EXPECT_EQ(call("share_delete", {{"shareId", kShareId}}).error(), "[CLOUD] NOT_SIGNED_IN");
  EXPECT_EQ(call("share_leave", {{"shareId", kShareId}}).error(), "[CLOUD] NOT_SIGNED_IN");
  EXPECT_EQ(fake.requests().size(), sent);
}

TEST_F(ShareAdminTest, ShareStatusOfTheOpenProfile) {
  EXPECT_EQ(call("profile_share_status").value(),
            std::string(R"({"profile":"team","share_id":null,"role":null,"identity_unlocked":true,)") +
                R"("signed_in":true,"email":"owner@example.org"})");
  mark_shared("editor");
  EXPECT_EQ(call("profile_share_status").value(),
            std::string(R"({"profile":"team","share_id":")") + kShareId +
                R"(","role":"editor","identity_unlocked":true,"signed_in":true,"email":"owner@example.org"})");
  // A missing role row is reported as it is stored: not at all.
  exec("DELETE FROM sync_meta WHERE key='share_role'");
  EXPECT_EQ(json::parse(call("profile_share_status").value())["role"], nullptr);
  ASSERT_EQ(call("close_profile").value(), "null");
  ASSERT_EQ(call("cloud_logout").value(), "null");
  EXPECT_EQ(call("profile_share_status").value(),
            R"({"profile":null,"share_id":null,"role":null,"identity_unlocked":false,"signed_in":false,"email":null})");
}

}  // namespace
}  // namespace tessaline::sync
