// The sharing commands against the stateful stand-in service: identities, making a share,
// inviting, the lists, accepting and importing, with two machines of two accounts in one process.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cloud/cloud.hpp"
#include "lib/hex.hpp"
#include "sync/key_pins.hpp"
#include "sync/share_seal.hpp"
#include "sync/sync.hpp"
#include "test_support/fake_cloud.hpp"
#include "test_support/test_app.hpp"
#include "test_support/waits.hpp"
#include "vault/vault.hpp"

namespace tessaline::sync {
namespace {

using nlohmann::json;
using test::FakeCloud;
using test::TestApp;

constexpr const char* kOwner = "ada@example.org";
constexpr const char* kMember = "bob@example.org";
constexpr const char* kAccountPassword = "correct horse";
constexpr const char* kVaultPassword = "vault password";
constexpr const char* kOwnerPhrase = "owner passphrase";
constexpr const char* kMemberPhrase = "member passphrase";
// Expected errors are compared as whole texts, so a change of wording in a command makes these
// tests fail until the constant follows it.
constexpr const char* kWeak = "[SHARE] WEAK_PASSPHRASE: use at least 8 characters";
constexpr const char* kWrong =
    "[SHARE] WRONG_PASSPHRASE: that passphrase doesn't match your sharing identity. If you forgot it, reset your "
    "identity (regenerates keys — you'll need to re-share).";
constexpr const char* kMismatch =
    "[SHARE] KEY_MISMATCH: stored identity is inconsistent — reset your identity to regenerate.";
// Accepting and importing share this text. share_current_profile and invite_to_share answer the
// same code with endings of their own, which is why the tests spell those out.
constexpr const char* kUnlockFirst = "[SHARE] IDENTITY_LOCKED: unlock your sharing identity first";

// One machine: its own data folder, cloud session and open profile.
struct Machine {
  // Both endpoints lead to the one fake service. Machines built on the same fake therefore meet
  // the same accounts and shares, and their requests land in one common log.
  explicit Machine(const FakeCloud& fake)
      : app(std::filesystem::path{}, Endpoints{fake.url(), fake.url(), fake.ca_file(), false}) {}

  CommandResult call(const std::string& name, json args = json::object()) { return app.call(name, std::move(args)); }
  // Runs a command that must succeed and parses its answer. The streamed error is evaluated only
  // when the expectation fails, so r.error() is not touched on a good result. After a failure the
  // caller gets a null json, and reading a string out of that throws.
  json value(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << r.error();
    return r ? json::parse(*r) : json();
  }
  // The counterpart of value() for a command that must fail. If it succeeds, the empty string
  // returned makes the caller's comparison with an error text fail as well.
  std::string error(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name << " answered " << *r;
    return r ? std::string() : r.error();
  }
  // Sends a command and gives its answer later.
  std::future<CommandResult> send(const std::string& name, json args) {
    // The callback may run after send() has returned, so the promise must outlive this frame. A
    // promise can't be copied either, and holding it by shared_ptr keeps the callback copyable.
    auto done = std::make_shared<std::promise<CommandResult>>();
    auto answer = done->get_future();
    dispatch_command(app.app, app.table, name, Args(name, std::move(args)),
                     [done](CommandResult r) { done->set_value(std::move(r)); });
    return answer;
  }
  // Opens a profile that already exists, in two commands: choosing it, then giving its password. A
  // fatal assertion in a helper like this leaves only the helper, and the calling test runs on.
  void open_profile(const std::string& name) {
    ASSERT_EQ(call("select_profile", {{"name", name}}).value(), "true");
    ASSERT_EQ(call("setup_master_db", {{"password", kVaultPassword}}).value(), "null");
  }
  void sign_in(const std::string& email) {
    ASSERT_TRUE(call("cloud_login", {{"email", email}, {"password", kAccountPassword}}).has_value());
  }
  // Creating also opens: the tests work on the new profile right after this call, without
  // open_profile().
  void open_new_profile(const std::string& name) {
    ASSERT_EQ(call("create_profile", {{"name", name}, {"password", kVaultPassword}}).value(), "null");
  }
  // A value of the open profile's sync_meta, or none.
  std::optional<std::string> meta(const std::string& key) {
    // No open profile, a missing key and a NULL value all come back as none, so a check that a key
    // is absent says something only while a profile is open. Parameters are numbered from 1 and
    // columns from 0.
    auto state = app.app.state<vault::DbState>();
    auto conn = state->conn->lock();
    if (!conn || !**conn) return std::nullopt;
    auto st = (**conn)->prepare("SELECT value FROM sync_meta WHERE key=?1");
    if (!st || !st->bind(1, key) || !*st->step()) return std::nullopt;
    auto text = st->column_text(0);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }
  bool profile_open() {
    auto conn = app.app.state<vault::DbState>()->conn->lock();
    return conn && **conn;
  }
  // Takes the identity from this machine's own cloud state, not from the service. None means that
  // it is locked here, even if the account has one published.
  std::optional<SharingIdentity> identity() {
    auto kept = app.run(cloud::get_unlocked_identity(*app.app.state<cloud::CloudState>()));
    if (!kept) return std::nullopt;
    return SharingIdentity{*kept};
  }
  // The first column of every row of a query on the open profile.
  std::vector<std::string> column(const std::string& sql) {
    // An empty list can mean that no rows matched or that no profile is open. A NULL in the first
    // column becomes the text "NULL".
    std::vector<std::string> out;
    auto conn = app.app.state<vault::DbState>()->conn->lock();
    if (!conn || !**conn) return out;
    auto st = (**conn)->prepare(sql);
    while (st && *st->step()) out.push_back(st->column_text(0).value_or("NULL"));
    return out;
  }
  // Writes to the open database behind the commands' back, for states that the commands would not
  // produce, such as a missing data key or a row that nothing took note of.
  void exec(const std::string& sql) {
    auto conn = app.app.state<vault::DbState>()->conn->lock();
    ASSERT_TRUE(conn && **conn);
    ASSERT_TRUE((**conn)->exec(sql).has_value());
  }
  std::filesystem::path profile_file(const std::string& name) {
    return app.data_dir / vault::kProfilesFolder / (name + ".tessaline");
  }

  TestApp app;
};

// A new fixture object is built for each test, so the service starts without accounts, shares or
// logged requests. The machines are locals of the test bodies and are gone before the service they
// talk to is destroyed.
class ShareCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on against a
    // service that did not start.
    ASSERT_TRUE(fake.ready());
    // The order matters: the second account gets user id 2, which the member list is checked for,
    // and id 3 is free to stand for somebody who is no member.
    fake.add_account(kOwner, kAccountPassword);
    fake.add_account(kMember, kAccountPassword);
  }
  // Counts by path alone, whatever the method or the account, over the whole life of the service.
  // Tests therefore compare with an earlier count or know the full history.
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path;
    return n;
  }
  // An equal count before and after a command shows that it was answered on the machine without
  // asking the service.
  std::size_t request_count() { return fake.requests().size(); }
  // The fixed reply serves one request; the next GET of the same path is answered from the
  // service's state again.
  void script_my_keys(const json& reply) {
    fake.script({{"method", "GET"}, {"path", "/keys/me"}, {"status", 200}, {"body", reply.dump()}, {"times", 1}});
  }
  // The status is 200, so an error that follows comes from what the command makes of the body and
  // not from the transport. Like the reply above, it must be set again for each use.
  void script_reply(const std::string& path, const json& reply) {
    fake.script({{"method", "POST"}, {"path", path}, {"status", 200}, {"body", reply.dump()}, {"times", 1}});
  }
  std::string published_key(const std::string& email) { return fake.state()["keys"][email]["public_key"]; }
  // The grant the service keeps for a member of a share.
  std::string grant_of(const std::string& share_id, const std::string& email) {
    return fake.state()["shares"][share_id]["members"][email]["sealed_dek"];
  }

  FakeCloud fake;
};

// Used with the two-byte UTF-8 text C3 A9, one character, to tell limits on characters from limits
// on bytes.
std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST_F(ShareCommandsTest, IdentityIsMadeUnlockedElsewhereAndReset) {
  Machine first(fake);
  const json locked_nothing = {{"exists_on_server", false}, {"unlocked", false}, {"public_key", nullptr}};
  // Signed out: answered without asking the service.
  EXPECT_EQ(first.value("identity_status"), locked_nothing);
  EXPECT_EQ(request_count(), 0u);
  first.sign_in(kOwner);
  EXPECT_EQ(first.value("identity_status"), locked_nothing);
  EXPECT_EQ(requests_to("/keys/me"), 1u);

  const std::size_t before = request_count();
  // Both commands refuse an empty passphrase before any request, but with different texts: setup
  // has an error for emptiness, while reset treats it as a passphrase that is too short.
  EXPECT_EQ(first.error("setup_identity", {{"encPassphrase", ""}}), "[SHARE] EMPTY_PASSPHRASE");
  EXPECT_EQ(first.error("reset_identity", {{"encPassphrase", ""}}), kWeak);
  EXPECT_EQ(request_count(), before);

  // The length rule for a new identity counts characters, not bytes, and asks the service first.
  EXPECT_EQ(first.error("setup_identity", {{"encPassphrase", repeat("\xC3\xA9", 7)}}), kWeak);
  // The first of the two requests came from identity_status above. Setup adds its own because it
  // must know whether an identity exists before it can tell if the length rule applies. Seven
  // characters are 14 bytes here, so a limit of 8 bytes would have let them through.
  EXPECT_EQ(requests_to("/keys/me"), 2u);
  EXPECT_EQ(requests_to("/keys/publish"), 0u);
  // With no identity on the service, setup makes one, publishes it and leaves it unlocked. Eight
  // characters are exactly enough.
  const json made = first.value("setup_identity", {{"encPassphrase", repeat("\xC3\xA9", 8)}});
  ASSERT_EQ(made["unlocked"], true);
  const std::string public_key = made["public_key"];
  // Hex takes two digits per byte, so a 32-byte public key has 64.
  EXPECT_EQ(public_key.size(), 64u);
  EXPECT_EQ(published_key(kOwner), public_key);
  // Reading the last request works because publishing is the final thing that setup asks of the
  // service.
  const json publish = json::parse(fake.requests().back().body);
  EXPECT_EQ(publish["wrapped_privkey"].get<std::string>().size(), 120u);
  EXPECT_EQ(publish["enc_salt"].get<std::string>().size(), 32u);
  ASSERT_TRUE(first.identity());
  EXPECT_EQ(hex_encode(first.identity()->public_key()), public_key);

  // Once the identity is unlocked, its status is answered from memory. The count taken here must
  // not grow.
  const std::size_t unlocked_before = request_count();
  const json unlocked = {{"exists_on_server", true}, {"unlocked", true}, {"public_key", public_key}};
  EXPECT_EQ(first.value("identity_status"), unlocked);
  EXPECT_EQ(request_count(), unlocked_before);

  // Another machine of the same account sees the identity locked and unlocks it.
  Machine second(fake);
  second.sign_in(kOwner);
  EXPECT_EQ(second.value("identity_status"),
            json({{"exists_on_server", true}, {"unlocked", false}, {"public_key", public_key}}));
  // The account has a published identity by now, so the same command unlocks it instead of making
  // a new one, and the passphrase has to fit.
  EXPECT_EQ(second.error("setup_identity", {{"encPassphrase", "not the passphrase"}}), kWrong);
  EXPECT_FALSE(second.identity());
  EXPECT_EQ(second.value("setup_identity", {{"encPassphrase", repeat("\xC3\xA9", 8)}}), unlocked);
  EXPECT_EQ(hex_encode(second.identity()->public_key()), public_key);
  // A wrong passphrase later leaves the unlocked identity as it was.
  EXPECT_EQ(second.error("setup_identity", {{"encPassphrase", "not the passphrase"}}), kWrong);
  EXPECT_EQ(hex_encode(second.identity()->public_key()), public_key);

  // A reset asks for no old passphrase. It replaces the published key pair with a new one, under
  // the passphrase given here, and leaves that unlocked on this machine.
  const json reset = second.value("reset_identity", {{"encPassphrase", "a new passphrase"}});
  EXPECT_NE(reset["public_key"], public_key);
  EXPECT_EQ(published_key(kOwner), reset["public_key"]);
  EXPECT_EQ(second.value("identity_status")["public_key"], reset["public_key"]);
  // The first machine still knows the old passphrase, but setup tries it on what the service
  // publishes now, and that was wrapped by the second machine's reset.
  EXPECT_EQ(first.error("setup_identity", {{"encPassphrase", repeat("\xC3\xA9", 8)}}), kWrong);
}

// The replies to /keys/me are scripted, so setup_identity meets published texts that are missing
// or damaged in a chosen way. The passphrase is right throughout, and so each error comes from the
// texts alone.
TEST_F(ShareCommandsTest, PublishedIdentityTextsAreCheckedInOrder) {
  Machine m(fake);
  m.sign_in(kOwner);
  // An identity made elsewhere under a three-character passphrase: the length rule is only for new ones.
  auto made = create_sharing_identity(SecretString(std::string_view("abc")));
  ASSERT_TRUE(made.has_value());
  const auto& p = made->published;
  // The same key in capitals. It stands for equal bytes, yet the published key is compared as text
  // and the capitals count as a mismatch.
  std::string upper = p.public_key;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    json reply;
    std::string expected;
  };
  // The first reply lacks all three texts and must name the salt, which shows that the salt is
  // looked at first. The second and third lack one text each, the fourth has a malformed salt, and
  // the last is complete but for the spelling of its key.
  const std::vector<Case> cases = {
      {{{"exists", true}}, "[SHARE] MISSING_SALT"},
      {{{"exists", true}, {"enc_salt", p.enc_salt}, {"public_key", p.public_key}}, "[SHARE] MISSING_WRAPPED"},
      {{{"exists", true}, {"enc_salt", p.enc_salt}, {"wrapped_privkey", p.wrapped_privkey}}, "[SHARE] MISSING_PUB"},
      {{{"exists", true}, {"enc_salt", "abc"}, {"wrapped_privkey", p.wrapped_privkey}, {"public_key", p.public_key}},
       "[SHARE] BAD_SALT"},
      {{{"exists", true}, {"enc_salt", p.enc_salt}, {"wrapped_privkey", p.wrapped_privkey}, {"public_key", upper}},
       kMismatch},
  };
  for (const auto& c : cases) {
    script_my_keys(c.reply);
    EXPECT_EQ(m.error("setup_identity", {{"encPassphrase", "abc"}}), c.expected) << c.reply.dump();
    EXPECT_FALSE(m.identity());
  }
  script_my_keys({{"exists", true},
                  {"enc_salt", p.enc_salt},
                  {"wrapped_privkey", p.wrapped_privkey},
                  {"public_key", p.public_key}});
  EXPECT_EQ(m.value("setup_identity", {{"encPassphrase", "abc"}}),
            json({{"exists_on_server", true}, {"unlocked", true}, {"public_key", p.public_key}}));
  // Unlocking reads the published identity and never publishes it again, neither after the damaged
  // replies nor after the good one.
  EXPECT_EQ(requests_to("/keys/publish"), 0u);
}

// One share is followed from creation to a grant that no longer opens. The steps build on each
// other: the member's invitation needs the owner's grant, and accepting needs the invitation.
TEST_F(ShareCommandsTest, ShareInviteListAndAccept) {
  Machine owner(fake);
  owner.sign_in(kOwner);
  owner.open_new_profile("work");
  Machine member(fake);
  member.sign_in(kMember);

  // Every command that seals or opens a grant wants the identity unlocked, and asks nothing.
  std::size_t before = request_count();
  EXPECT_EQ(owner.error("share_current_profile", {{"name", "Team"}}),
            "[SHARE] IDENTITY_LOCKED: set up your sharing identity first");
  // No share "s" exists. The lock is checked before the id is used, so a made-up one is enough
  // here.
  EXPECT_EQ(owner.error("invite_to_share", {{"shareId", "s"}, {"email", kMember}, {"role", "user"}}),
            "[SHARE] IDENTITY_LOCKED");
  EXPECT_EQ(member.error("accept_share", {{"shareId", "s"}}), kUnlockFirst);
  EXPECT_EQ(request_count(), before);

  owner.value("setup_identity", {{"encPassphrase", kOwnerPhrase}});
  // One name for each end of the range: blanks and a tab are trimmed to nothing, and 65 characters
  // are one too many.
  for (const auto& name : {std::string(" \t "), repeat("\xC3\xA9", 65)}) {
    EXPECT_EQ(owner.error("share_current_profile", {{"name", name}}), "[SHARE] BAD_NAME: 1-64 characters");
  }
  // A share the service says it did not make is not recorded.
  script_reply("/shares/create", {{"ok", false}});
  EXPECT_EQ(owner.error("share_current_profile", {{"name", repeat("\xC3\xA9", 64)}}),
            "[SHARE] NOT_CREATED: the cloud service did not create the share");
  // The longest allowed name, 64 characters in 128 bytes, did reach the service. The error above
  // therefore came from the reply and not from the name rule.
  EXPECT_EQ(json::parse(fake.requests().back().body)["name"], repeat("\xC3\xA9", 64));
  EXPECT_FALSE(owner.meta("share_id"));

  // A profile without a data key gets one before it is sealed.
  owner.exec("DELETE FROM sync_meta WHERE key='dek'");
  // Saved before anything was noted, as by an older version: the profile was its owner's alone.
  owner.exec(R"(INSERT INTO servers (id, name, tunnels) VALUES (7, 'pre', '[{"type":"D","local":"0.0.0.0:1080"}]'))");
  // Server 7 was inserted by plain SQL, so nothing has marked its tunnels as written here. The
  // check takes the database lock for its own duration only, which leaves the share command free
  // to take it afterwards.
  auto owners_tunnels = [&] {
    auto g = vault::lock_open_database(*owner.app.app.state<vault::DbState>());
    return g && vault::tunnels_written_here(***g, 7);
  };
  EXPECT_FALSE(owners_tunnels());
  const json shared = owner.value("share_current_profile", {{"name", "  Team  "}});
  // Sharing marks the rows already present, while the profile still holds nothing but its owner's
  // own entries.
  EXPECT_TRUE(owners_tunnels());
  const std::string share_id = shared["share_id"];
  EXPECT_EQ(share_id.size(), 32u);
  const json create = json::parse(fake.requests().back().body);
  EXPECT_EQ(create["name"], "Team");
  EXPECT_EQ(create["share_id"], share_id);
  // 184 hex digits are 92 bytes, 60 more than the 32-byte data key sealed inside.
  EXPECT_EQ(create["sealed_dek"].get<std::string>().size(), 184u);
  EXPECT_EQ(owner.meta("share_id"), share_id);
  EXPECT_EQ(owner.meta("share_name"), "Team");
  EXPECT_EQ(owner.meta("share_role"), "owner");
  EXPECT_EQ(owner.meta("share_grant"), create["sealed_dek"].get<std::string>());
  // The owner's grant holds the profile's data key.
  const std::string dek = owner.meta("dek").value();
  // The grant is read from the service, not from the profile, so this also shows that the stored
  // copy opens with the owner's private key.
  auto own_grant = hex_decode(grant_of(share_id, kOwner));
  auto opened = unseal_from_share(owner.identity()->private_key(), own_grant.value());
  EXPECT_EQ(hex_encode(opened.value().span()), dek);

  before = request_count();
  EXPECT_EQ(owner.error("share_current_profile", {{"name", "Again"}}),
            "[SHARE] ALREADY_SHARED: this profile is already shared — stop sharing first if you want a new share.");
  // Roles must match to the letter: capitals and a trailing blank are refused, and ownership can't
  // be handed out by an invitation.
  for (const auto& role : {"owner", "Editor", "user "}) {
    EXPECT_EQ(owner.error("invite_to_share", {{"shareId", share_id}, {"email", kMember}, {"role", role}}),
              "[SHARE] BAD_ROLE: role must be 'editor' or 'user'");
  }
  EXPECT_EQ(request_count(), before);
  // The member has no sharing identity yet: asked only after the own grant was opened.
  EXPECT_EQ(owner.error("invite_to_share", {{"shareId", share_id}, {"email", kMember}, {"role", "editor"}}),
            "[SHARE] NO_ACCOUNT: that email hasn't set up sharing yet");
  // An invitation fetches the inviter's own grant through /shares/dek and opens it before it looks
  // up the invited address. It stopped at that lookup, so nothing was sent to /shares/invite.
  EXPECT_EQ(requests_to("/shares/dek"), 1u);
  EXPECT_EQ(requests_to("/shares/invite"), 0u);

  member.value("setup_identity", {{"encPassphrase", kMemberPhrase}});
  // Each answer carries the fingerprint of the key it used, for the users to compare.
  const std::string member_fp = key_fingerprint(member.identity()->public_key());
  const std::string owner_fp = key_fingerprint(owner.identity()->public_key());
  EXPECT_EQ(owner.value("invite_to_share", {{"shareId", share_id}, {"email", kMember}, {"role", "editor"}}),
            json({{"email", kMember}, {"fingerprint", member_fp}}));
  // The member has a grant of its own, sealed to its own key, but what it holds is the same data
  // key as the owner's.
  auto member_grant = hex_decode(grant_of(share_id, kMember));
  auto member_opened = unseal_from_share(member.identity()->private_key(), member_grant.value());
  EXPECT_EQ(hex_encode(member_opened.value().span()), dek);

  // Compared as text, since parsing into json loses the order of the fields, and that order is
  // part of what is checked here.
  EXPECT_EQ(member.call("list_shares").value(),
            R"([{"share_id":")" + share_id + R"(","name":"Team","role":"editor","status":"pending","owner_email":")" +
                kOwner + R"("}])");
  EXPECT_EQ(fake.requests().back().body, "{}");
  const json members = owner.value("share_member_list", {{"shareId", share_id}});
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(
      members[1],
      json(
          {{"user_id", 2}, {"email", kMember}, {"role", "editor"}, {"status", "pending"}, {"fingerprint", member_fp}}));

  EXPECT_EQ(member.value("accept_share", {{"shareId", share_id}}),
            json({{"role", "editor"}, {"owner_email", kOwner}, {"fingerprint", owner_fp}}));
  // The member sends nothing but the share's id; role and owner come from the service's reply.
  EXPECT_EQ(json::parse(fake.requests().back().body), json({{"share_id", share_id}}));
  EXPECT_EQ(member.value("list_shares")[0]["status"], "active");

  // After a reset, grants sealed for the old key no longer open, on either side.
  member.value("reset_identity", {{"encPassphrase", "another member phrase"}});
  // The service still keeps the grant from the invitation, and that was sealed to the public key
  // the member had before the reset.
  EXPECT_EQ(member.error("accept_share", {{"shareId", share_id}}),
            "[SHARE] UNSEAL_FAILED: this invite wasn't sealed to your current identity");
  owner.value("reset_identity", {{"encPassphrase", "another owner phrase"}});
  EXPECT_EQ(owner.error("invite_to_share", {{"shareId", share_id}, {"email", kMember}, {"role", "user"}}),
            "[SHARE] UNSEAL_SELF: cannot open your own grant — your identity may have changed");
}

// A service that answers a key of its own for an address (to read what is sealed to it) is caught
// by the key remembered at first use: the invitation, the acceptance and the re-seal of a
// revocation refuse the changed key, and only an invitation the user confirmed with exactly the
// new key's fingerprint uses it.
TEST_F(ShareCommandsTest, AKeyTheServiceChangesIsNotUsedUntilConfirmed) {
  Machine owner(fake);
  owner.sign_in(kOwner);
  owner.open_new_profile("work");
  owner.value("setup_identity", {{"encPassphrase", kOwnerPhrase}});
  Machine member(fake);
  member.sign_in(kMember);
  member.value("setup_identity", {{"encPassphrase", kMemberPhrase}});
  const std::string share_id = owner.value("share_current_profile", {{"name", "Team"}})["share_id"];
  const std::string member_fp = key_fingerprint(member.identity()->public_key());
  const std::string owner_fp = key_fingerprint(owner.identity()->public_key());
  // This invitation makes the owner's machine remember the member's key, and the acceptance below
  // makes the member's machine remember the owner's. The later refusals are measured against these
  // two.
  EXPECT_EQ(owner.value("invite_to_share", {{"shareId", share_id}, {"email", kMember}, {"role", "editor"}}),
            json({{"email", kMember}, {"fingerprint", member_fp}}));
  EXPECT_EQ(member.value("accept_share", {{"shareId", share_id}})["fingerprint"], owner_fp);

  // A complete key pair and not just a random public key: with the private half the test can try
  // to open whatever may have been sealed to it.
  auto forged = generate_identity_keys();
  ASSERT_TRUE(forged.has_value());
  const std::string forged_hex = hex_encode(forged->public_key());
  const std::string forged_fp = key_fingerprint(forged->public_key());
  // Serves a single lookup, so it has to be called again before each command that is to see the
  // forged key.
  auto answer_forged_key = [&](const std::string& email) {
    script_reply("/keys/lookup", {{"user_id", 9}, {"email", email}, {"public_key", forged_hex}});
  };
  auto changed = [&](const std::string& email, const std::string& before) {
    return "[SHARE] KEY_CHANGED: the sharing key of " + email + " is now " + forged_fp + ", not the " + before +
           " used before. Confirm it only if they told you they reset their sharing identity.";
  };

  // Invitation: refused, with nothing sent; a confirmation of another fingerprint does not help.
  for (const json& confirm : {json(nullptr), json("0000 0000 0000 0000"), json(member_fp)}) {
    // Null stands for a call without confirmFingerprint. The other two rounds confirm a made-up
    // fingerprint and that of the old key; neither belongs to the key the service now answers.
    SCOPED_TRACE(confirm.dump());
    answer_forged_key(kMember);
    const std::size_t invites = requests_to("/shares/invite");
    json args{{"shareId", share_id}, {"email", kMember}, {"role", "editor"}};
    if (!confirm.is_null()) args["confirmFingerprint"] = confirm;
    EXPECT_EQ(owner.error("invite_to_share", args), changed(kMember, member_fp));
    EXPECT_EQ(requests_to("/shares/invite"), invites);
  }
  // The refusals did not overwrite the remembered key, and the list still shows the fingerprint of
  // the first one.
  EXPECT_EQ(owner.value("share_member_list", {{"shareId", share_id}})[1]["fingerprint"], member_fp);

  // Acceptance: the owner's key is checked before the account joins.
  answer_forged_key(kOwner);
  const std::size_t accepts = requests_to("/shares/accept");
  EXPECT_EQ(member.error("accept_share", {{"shareId", share_id}}), changed(kOwner, owner_fp));
  EXPECT_EQ(requests_to("/shares/accept"), accepts);

  // A revocation (of an id that is no member): the re-seal skips the member whose key changed.
  testing::internal::CaptureStdout();
  answer_forged_key(kMember);
  // The accounts have the ids 1 and 2, so 3 removes nobody and the member remains among those the
  // re-seal has to serve.
  const std::string revoked = owner.error("share_revoke", {{"shareId", share_id}, {"memberUserId", 3}});
  // The error returned gives the general failure, while the reason for a single member is printed
  // to stdout. Capturing ends before the checks so that their own messages reach the console.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(revoked.starts_with("[SHARE] RESEAL_FAILED: ")) << revoked;
  EXPECT_NE(out.find("[SHARE] re-seal failed for " + std::string(kMember) + ": " + changed(kMember, member_fp)),
            std::string::npos)
      << out;
  auto member_grant = hex_decode(grant_of(share_id, kMember));
  EXPECT_FALSE(unseal_from_share(forged->private_key(), member_grant.value()).has_value())
      << "nothing was sealed to the forged key";

  // Confirmed with exactly the new fingerprint, the invitation uses the new key and keeps it.
  answer_forged_key(kMember);
  EXPECT_EQ(
      owner.value("invite_to_share",
                  {{"shareId", share_id}, {"email", kMember}, {"role", "editor"}, {"confirmFingerprint", forged_fp}}),
      json({{"email", kMember}, {"fingerprint", forged_fp}}));
  // Read again because the confirmed invitation replaced the grant on the service.
  member_grant = hex_decode(grant_of(share_id, kMember));
  EXPECT_TRUE(unseal_from_share(forged->private_key(), member_grant.value()).has_value());
  EXPECT_EQ(owner.value("share_member_list", {{"shareId", share_id}})[1]["fingerprint"], forged_fp);
}

TEST_F(ShareCommandsTest, GrantsThatAreNotHexOrNotAKey) {
  Machine member(fake);
  member.sign_in(kMember);
  member.value("setup_identity", {{"encPassphrase", kMemberPhrase}});
  const X25519PublicKey pub = member.identity()->public_key();
  // Both keys are plain filler bytes; only their lengths matter, 32 for a valid data key and 16
  // for one that unseals but is refused.
  const std::vector<std::uint8_t> key(32, 7), short_key(16, 7);
  std::string grant = hex_encode(seal_for_member(pub, key).value());
  std::string upper = grant;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string sealed;
    std::optional<std::string> expected;  // none: accepted
  };
  // 183 digits are an odd number and can't be whole bytes, and "zz" is no hex. 118 digits decode
  // to 59 bytes, far short of the 92 of a full grant, so the failure moves on to unsealing.
  // Capitals are accepted, unlike in a published public key, because a grant is decoded before
  // use.
  const std::vector<Case> cases = {
      {grant.substr(0, 183), "[SHARE] BAD_GRANT"},
      {"zz" + grant.substr(2), "[SHARE] BAD_GRANT"},
      {grant.substr(0, 118), "[SHARE] UNSEAL_FAILED: this invite wasn't sealed to your current identity"},
      {hex_encode(seal_for_member(pub, short_key).value()), "[SHARE] BAD_DEK_LEN"},
      {upper, std::nullopt},
  };
  for (const auto& c : cases) {
    // The reply has no owner_email, so there is no address whose key could be looked up, and the
    // accepted case answers null for both owner and fingerprint.
    script_reply("/shares/accept", {{"role", "user"}, {"sealed_dek", c.sealed}});
    auto r = member.call("accept_share", {{"shareId", " any id "}});
    if (c.expected) {
      EXPECT_EQ(r.error(), *c.expected) << c.sealed;
    } else {
      EXPECT_EQ(r.value(), R"({"role":"user","owner_email":null,"fingerprint":null})");
    }
    // The id is sent with its blanks, whereas the name of a share is trimmed.
    EXPECT_EQ(fake.requests().back().body, R"({"share_id":" any id "})");
  }
}

TEST_F(ShareCommandsTest, ListsAreTheServiceListsAsTheyCame) {
  Machine m(fake);
  EXPECT_EQ(m.error("list_shares"), "[CLOUD] NOT_SIGNED_IN");
  EXPECT_EQ(m.error("share_member_list", {{"shareId", "s"}}), "[CLOUD] NOT_SIGNED_IN");
  EXPECT_EQ(request_count(), 0u);
  m.sign_in(kOwner);
  EXPECT_EQ(m.call("list_shares").value(), "[]");
  script_reply("/shares/list", {{"shares", json::array({{{"share_id", "s"},
                                                         {"name", "Say \"hi\" \\ there"},
                                                         {"role", "user"},
                                                         {"status", "revoked"},
                                                         {"owner_email", "o@example.org"}}})}});
  // Quotes and the backslash in the name must survive being parsed and written again, and a
  // revoked share stays in the list.
  const json listed = m.value("list_shares");
  EXPECT_EQ(listed[0]["name"], "Say \"hi\" \\ there");
  EXPECT_EQ(listed[0]["status"], "revoked");
  script_reply("/shares/list",
               {{"shares", json::array({{{"share_id", "s"}, {"name", "n"}, {"role", "user"}, {"status", "active"}}})}});
  // The entry lacks owner_email. One incomplete entry makes the whole list an error; it is not
  // left out quietly.
  EXPECT_TRUE(m.error("list_shares").starts_with("[CLOUD] BAD_RESPONSE: "));
  // The two entries have their fields in different orders, and one id is negative. The answer must
  // bring them into one fixed order, keep the id, and give a null fingerprint, as this machine has
  // used no key for either address.
  script_reply(
      "/shares/members",
      {{"members", json::array({{{"status", "active"}, {"role", "owner"}, {"email", "o"}, {"user_id", -7}},
                                {{"user_id", 42}, {"email", "m"}, {"role", "user"}, {"status", "pending"}}})}});
  EXPECT_EQ(m.call("share_member_list", {{"shareId", " s "}}).value(),
            R"([{"user_id":-7,"email":"o","role":"owner","status":"active","fingerprint":null},)"
            R"({"user_id":42,"email":"m","role":"user","status":"pending","fingerprint":null}])");
  EXPECT_EQ(fake.requests().back().body, R"({"share_id":" s "})");
  // This reply is not scripted: the service refuses the unknown id itself, and its message reaches
  // the caller.
  EXPECT_EQ(m.error("share_member_list", {{"shareId", "no such share"}}), "[CLOUD] NOT_FOUND: no such share");
}

// The share is registered while no lock is held: a profile closed or replaced meanwhile is not
// bound to it, and the profile open then is left as it is.
TEST_F(ShareCommandsTest, AShareIsRecordedOnlyInTheProfileItWasMadeFrom) {
  Machine owner(fake);
  owner.sign_in(kOwner);
  owner.value("setup_identity", {{"encPassphrase", kOwnerPhrase}});
  // Both profiles are made ahead, so the rounds below just open them and the switch during the
  // request stays short.
  owner.open_new_profile("work");
  owner.open_new_profile("other");
  struct Case {
    bool open_other;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {true, "[SHARE] PROFILE_CHANGED: another profile was opened while the share was made; it was not recorded"},
      {false, "[STATE] DB_NOT_OPEN"},
  };
  for (const auto& c : cases) {
    owner.open_profile("work");
    const std::string gate = c.open_other ? "other" : "closed";
    // The gate holds the reply back until release() is called with its name. A name of its own for
    // each round keeps one round's release from touching the other.
    fake.script({{"method", "POST"},
                 {"path", "/shares/create"},
                 {"status", 200},
                 {"body", R"({"ok":true})"},
                 {"gate", gate},
                 {"times", 1}});
    const std::size_t creates = requests_to("/shares/create");
    // Sent without waiting, because the answer can't come before the gate is opened further down.
    auto answer = owner.send("share_current_profile", {{"name", "Team"}});
    // Closing the profile earlier could overtake the command before it had read anything from
    // "work". Once the request has arrived, the command is certain to be waiting for its reply.
    ASSERT_TRUE(test::wait_until([&] { return requests_to("/shares/create") > creates; }, std::chrono::seconds(60)));
    // That this returns while the share request is pending is part of the test: the command must
    // not hold the database lock during the request.
    ASSERT_EQ(owner.call("close_profile").value(), "null");
    if (c.open_other) owner.open_profile("other");
    fake.release(gate);
    // A limited wait turns a command that never answers into a failed test instead of a hanging
    // one.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto r = answer.get();
    EXPECT_EQ(r.error(), c.expected);
    // With nothing open, meta() would give none whatever had happened, so the check is made only
    // when "other" is open.
    if (c.open_other) {
      EXPECT_FALSE(owner.meta("share_id"));
    }
  }
  // The profile the share was made from must have stayed unbound in both rounds, though the
  // service had answered ok.
  owner.open_profile("work");
  EXPECT_FALSE(owner.meta("share_id"));
}

// Binary mode keeps the bytes as they are, without line-end conversion. A file that can't be
// opened gives an empty string.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(ShareCommandsTest, ImportMakesAProfileFilledFromTheShareOrLeavesNoneBehind) {
  Machine owner(fake);
  owner.sign_in(kOwner);
  owner.value("setup_identity", {{"encPassphrase", kOwnerPhrase}});
  owner.open_new_profile("work");
  ASSERT_EQ(owner.call("add_folder", {{"name", "Racks"}}).value(), "null");
  ASSERT_EQ(owner.call("add_folder", {{"name", "Spares"}}).value(), "null");
  const std::string share_id = owner.value("share_current_profile", {{"name", "Team"}})["share_id"];
  // The owner's sync counts its own two folders as pulled. The service then holds them as two
  // records, and this is the number an import has to bring.
  EXPECT_EQ(owner.value("sync_now")["pulled"], 2);
  const std::size_t share_records = fake.state()["shares"][share_id]["records"].size();
  ASSERT_EQ(share_records, 2u);

  Machine member(fake);
  member.sign_in(kMember);
  const json import_args = {{"shareId", share_id}, {"localName", "team"}, {"vaultPassword", kVaultPassword}};
  std::size_t before = request_count();
  // The lock is checked first, before the arguments or the share, and without a request.
  EXPECT_EQ(member.error("import_shared_profile", import_args), kUnlockFirst);
  EXPECT_EQ(request_count(), before);
  member.value("setup_identity", {{"encPassphrase", kMemberPhrase}});
  owner.value("invite_to_share", {{"shareId", share_id}, {"email", kMember}, {"role", "user"}});

  // The member works in a profile of its own, with a change its file does not hold yet.
  member.open_new_profile("mine");
  member.exec("INSERT INTO folders(name) VALUES('unsaved')");
  const std::string mine_before = read_bytes(member.profile_file("mine"));
  struct Case {
    std::string local_name, password, expected;
  };
  // Three refusals that come before the open profile is touched: a bad name, an empty password and
  // a name already taken. After each of them "mine" must still be open.
  const std::vector<Case> refused = {
      {"bad name!", kVaultPassword, "Profile name may only contain letters, numbers, '-' and '_'"},
      {"team", "", "Password cannot be empty"},
      {"mine", kVaultPassword, "Profile 'mine' already exists"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(member.error("import_shared_profile",
                           {{"shareId", share_id}, {"localName", c.local_name}, {"vaultPassword", c.password}}),
              c.expected);
    EXPECT_TRUE(member.profile_open());
  }
  // The file lacks the unsaved folder, so equal bytes show that a refused import did not even save
  // "mine".
  EXPECT_EQ(read_bytes(member.profile_file("mine")), mine_before);

  // Failures once the new profile exists undo it; the profile open before was saved first.
  auto weak = member.error("import_shared_profile",
                           {{"shareId", share_id}, {"localName", "team"}, {"vaultPassword", "1234567"}});
  // Seven characters pass the check for an empty password and are refused only once the new
  // profile is being set up. The undo removes its file but does not open "mine" again.
  EXPECT_TRUE(weak.starts_with("[CRYPTO] WEAK_MASTER_PASSWORD: ")) << weak;
  EXPECT_FALSE(member.profile_open());
  EXPECT_FALSE(std::filesystem::exists(member.profile_file("team")));
  // Fails the first sync, a later point than the weak password, when the new profile already
  // exists.
  fake.script({{"method", "POST"}, {"path", "/shares/sync"}, {"status", 503}, {"body", "{}"}, {"times", 1}});
  EXPECT_EQ(member.error("import_shared_profile", import_args), "[CLOUD] 503 Service Unavailable");
  EXPECT_FALSE(member.profile_open());
  EXPECT_FALSE(std::filesystem::exists(member.profile_file("team")));

  // The local name "team" is the one both failed attempts used. Had either left its file, this
  // import would be refused as already existing.
  EXPECT_EQ(member.value("import_shared_profile", import_args), json({{"pushed", 0}, {"pulled", share_records}}));
  EXPECT_EQ(member.column("SELECT name FROM folders ORDER BY name"), (std::vector<std::string>{"Racks", "Spares"}));
  EXPECT_EQ(member.meta("dek"), owner.meta("dek"));
  EXPECT_EQ(member.meta("share_id"), share_id);
  EXPECT_EQ(member.meta("share_role"), "user");
  // The profile keeps the member's own grant from the service, not a copy of the owner's.
  EXPECT_EQ(member.meta("share_grant"), grant_of(share_id, kMember));
  for (const auto& absent : {"share_name", "profile_id", "cloud_profile"}) EXPECT_FALSE(member.meta(absent)) << absent;
  EXPECT_TRUE(std::filesystem::exists(member.profile_file("team")));

  // A second import of the same share is a second, independent profile.
  EXPECT_EQ(member.value("import_shared_profile",
                         {{"shareId", share_id}, {"localName", "team2"}, {"vaultPassword", kVaultPassword}})["pulled"],
            share_records);
  ASSERT_EQ(member.call("close_profile").value(), "null");
  ASSERT_EQ(member.call("select_profile", {{"name", "mine"}}).value(), "true");
  ASSERT_EQ(member.call("setup_master_db", {{"password", kVaultPassword}}).value(), "null");
  // The folder had been only in the open database. Finding it now shows that the import saved
  // "mine" before it closed it.
  EXPECT_EQ(member.column("SELECT name FROM folders"), std::vector<std::string>{"unsaved"});

  member.value("reset_identity", {{"encPassphrase", "another member phrase"}});
  EXPECT_EQ(member.error("import_shared_profile",
                         {{"shareId", share_id}, {"localName", "team3"}, {"vaultPassword", kVaultPassword}}),
            "[SHARE] UNSEAL_FAILED: this share wasn't sealed to your identity");
  // The grant is opened before the current profile is given up, so this refusal leaves "team2"
  // untouched and no new profile begun.
  EXPECT_TRUE(member.profile_open());
}

}  // namespace
}  // namespace tessaline::sync
