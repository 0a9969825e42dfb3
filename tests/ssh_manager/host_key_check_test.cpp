/*
 * Drives the host key check with keys taken from running servers and follows each attempt from
 * prompt to verdict. The fixture fetches one key for the whole suite, then gives each test an
 * empty store and a handler whose answer channel is registered under a fixed nonce. A check runs
 * on the app's runtime while the test thread waits for the prompt event, answers it by command,
 * and reads the future. The verdict is then compared with the shared outcome value, the log lines,
 * the dismissal events and the rows left in the store. The last two tests start their own servers,
 * to see which type name a key is offered under and whether a swapped key is noticed.
 */
#include "ssh_manager/host_key_check.hpp"

#include "ssh_manager/kbi_auth.hpp"
#include "test_support/ssh_test_support.hpp"

namespace tessaline::test {
namespace {

using ssh::HostKey;
using ssh::InMemoryKnownHosts;
using ssh::SessionHandler;

// The id ends the names of the prompt, dismissal and log events, so the tests find their events
// through it.
constexpr const char* kSession = "session-7";
// The same nonce must be in the handler, in the prompt map and in the answering command, because
// it is the only link between an answer and the check waiting for it.
constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";

// The server and its key are shared by the suite, while the app, store and handler are new for
// each test. Tests with a table call SetUp again for each row, which renews everything except the
// app and its recorded events.
class HostKeyCheck : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    server_ = new SshdServer();
    TestApp app;
    // A failed connection yields an empty HostKey here instead of an error, so it would show up
    // later as failing fingerprint or type comparisons.
    key_ = new HostKey(app.run([]() -> asio::awaitable<HostKey> {
      auto conn = co_await connect_direct(server_->port());
      co_return conn ? conn->host_key() : HostKey{};
    }()));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete key_;
  }

  void SetUp() override {
    // A new store, and not a cleared one, means rows and the poisoned flag of an earlier round
    // cannot carry over.
    store = std::make_shared<InMemoryKnownHosts>();
    handler.app = &app.app;
    handler.session_id = kSession;
    handler.nonce = kNonce;
    handler.host = "127.0.0.1";
    handler.port = 2222;
    handler.known_hosts = store;
    // The outcome starts as undecided so that a test can tell a check that recorded a decision
    // from one that refused before reaching any.
    handler.host_key_outcome = std::make_shared<std::atomic<std::uint8_t>>(ssh::kHostKeyUndecided);
    // The two ends of the channel part here: the handler keeps the receiver it will wait on, and
    // the sender goes into the prompt map, where the answering command looks it up by nonce.
    auto [tx, rx] = make_oneshot<bool>(app.runtime.executor());
    handler.pending_answer = std::move(rx);
    auto state = app.app.state<ssh::SshState>();
    // The sender can only be moved, and the map holds shared pointers, so it is wrapped before the
    // coroutine stores it. Assigning through the index also replaces a sender left by an earlier
    // round under the same nonce.
    app.run([state, tx = std::make_shared<OneShotSender<bool>>(std::move(tx))]() -> asio::awaitable<void> {
      auto map = co_await state->fingerprint_prompts->lock();
      (*map)[kNonce] = tx;
    }());
  }

  // Returns a future so that the test thread stays free to answer the prompt; calling get before
  // answering would block until the prompt limit. The key is copied into a member because the
  // check is still running after this function returns.
  std::future<bool> start_check() {
    offered = *key_;
    return asio::co_spawn(app.runtime.io(), ssh::verify_host_key(handler, offered), asio::use_future);
  }
  // The server's key offered under another type name (the fingerprint stays).
  std::future<bool> start_check_as(const std::string& type_name) {
    offered = *key_;
    // Only the label changes and the blob stays that of the suite's ed25519 key, so one server is
    // enough to play every RSA naming case.
    offered.type_name = type_name;
    return asio::co_spawn(app.runtime.io(), ssh::verify_host_key(handler, offered), asio::use_future);
  }
  std::string fingerprint() const { return ssh::host_key_fingerprint(*key_); }
  std::uint8_t outcome() const { return handler.host_key_outcome->load(); }
  // Refusals after a prompt are expected to send this event once and approvals not at all, so the
  // count shows which way a prompt ended.
  std::size_t dismissals() { return count_events(app.events, std::string("fingerprint-prompt-dismiss-") + kSession); }

  static SshdServer* server_;
  static HostKey* key_;
  // Declared before the handler, which points into it, so that it is destroyed after the handler.
  TestApp app;
  std::shared_ptr<InMemoryKnownHosts> store;
  SessionHandler handler;
  HostKey offered;
};
SshdServer* HostKeyCheck::server_ = nullptr;
HostKey* HostKeyCheck::key_ = nullptr;

TEST_F(HostKeyCheck, FingerprintIsUnpaddedBase64OfSha256) {
  auto fp = fingerprint();
  // A SHA-256 digest is 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters, and
  // padding would add one "=" to make 44.
  EXPECT_EQ(fp.size(), 43u);
  EXPECT_EQ(fp.find('='), std::string::npos);
  // The same text OpenSSH prints for the server's key, behind its "SHA256:" prefix.
  std::string pub = "ssh-ed25519 " + key_->blob_base64 + "\n";
  write_text(server_->dir() / "offered.pub", pub);
  // The tool's output goes to offered.fp and is searched, not compared whole, since the
  // fingerprint is only one part of the printed line.
  run_program({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", (server_->dir() / "offered.pub").string()}, "",
              server_->dir() / "offered.fp");
  EXPECT_NE(read_text(server_->dir() / "offered.fp").find("SHA256:" + fp), std::string::npos);
}

TEST_F(HostKeyCheck, UnknownKeyIsPromptedAndApprovedKeyIsStored) {
  // The check has to be started before the wait, and the answer sent only after the prompt is
  // seen, so that the events and log lines come in the order compared below.
  auto verdict = start_check();
  auto prompt = wait_for_event(app.events, std::string("fingerprint-prompt-") + kSession);
  ASSERT_TRUE(prompt);
  // The whole payload is compared, so a field that is added, dropped or renamed fails the test.
  // Parsing both sides makes the order of the keys irrelevant.
  EXPECT_EQ(*prompt, Json::parse(R"({"fingerprint":")" + fingerprint() +
                                 R"(","host":"127.0.0.1","keyType":"ssh-ed25519","mismatch":false,"nonce":")" + kNonce +
                                 R"(","priorFingerprints":[]})"));
  ASSERT_TRUE(app.call("verify_fingerprint_response", Json{{"nonce", kNonce}, {"accepted", true}}).has_value());
  EXPECT_TRUE(verdict.get());
  EXPECT_EQ(outcome(), ssh::kHostKeyAccepted);
  // An approval sends no dismissal, unlike the refusals tested further down.
  EXPECT_EQ(dismissals(), 0u);
  auto rows = store->rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].fingerprint, fingerprint());
  EXPECT_EQ(rows[0].key_type, "ssh-ed25519");
  EXPECT_EQ(log_lines(app.events, kSession),
            (std::vector<std::string>{"Server offered key (ssh-ed25519): " + fingerprint(),
                                      "Host fingerprint is unknown. Waiting for user approval...",
                                      "Host key accepted and saved."}));
  // A second answer for the same nonce finds nothing and still answers null.
  EXPECT_EQ(app.call("verify_fingerprint_response", Json{{"nonce", kNonce}, {"accepted", false}}).value(), "null");
}

TEST_F(HostKeyCheck, KnownKeyPassesWithoutPromptEvenBesideOtherRows) {
  // This row has the host, port and type of the offered key but another fingerprint, so on its own
  // it would count as a changed key. It is added first to show that the search goes on to the
  // matching row.
  store->add({"127.0.0.1", 2222, "other-fingerprint-of-same-type", "ssh-ed25519"});
  store->add({"127.0.0.1", 2222, fingerprint(), "ssh-ed25519"});
  // Nobody answers here, so a check that prompted by mistake would end in a refusal at its time
  // limit.
  EXPECT_TRUE(start_check().get());
  EXPECT_EQ(outcome(), ssh::kHostKeyAccepted);
  EXPECT_EQ(count_events(app.events, std::string("fingerprint-prompt-") + kSession), 0u);
  EXPECT_EQ(log_lines(app.events, kSession).back(), "Host fingerprint found in known_hosts database. Verified.");
}

// Three ways a prompt can end without approval. An abort is recorded with the same outcome as a
// rejection by the user, and only the log line tells them apart, while a timeout has an outcome of
// its own.
TEST_F(HostKeyCheck, VerdictsOtherThanApprovalRefuseWithTheirLinesAndOutcomes) {
  struct Case {
    const char* name;
    // Plays the user once the prompt has been seen; it gets the fixture so that it can reach the
    // app.
    std::function<void(HostKeyCheck&)> answer;
    std::string line;
    std::uint8_t outcome;
  };
  const std::vector<Case> cases{
      {"rejected",
       [](HostKeyCheck& t) {
         (void)t.app.call("verify_fingerprint_response", Json{{"nonce", kNonce}, {"accepted", false}});
       },
       "Host key rejected by user.", ssh::kHostKeyRejected},
      {"aborted",
       [](HostKeyCheck& t) {
         auto state = t.app.app.state<ssh::SshState>();
         // Removing the prompt drops the sender without a value, so the waiting check learns that
         // no answer can come and ends long before its 20 second limit.
         t.app.run(ssh::remove_host_key_prompt(state->fingerprint_prompts, kNonce));
       },
       "Host key verification aborted.", ssh::kHostKeyRejected},
      {"timed out", [](HostKeyCheck&) {}, "Host key verification timed out (no response from user within 90 seconds).",
       ssh::kHostKeyPromptTimedOut},
  };
  for (const auto& c : cases) {
    // The previous round used up the receiver and set the outcome, so both must be renewed before
    // another check.
    SetUp();
    // The app outlives the rounds. Without this the wait below would find the previous round's
    // prompt at once, and the dismissal count would add up over the rounds.
    app.events.events.clear();
    // Only the timeout case should run out of time, so it gets 200 ms and the others ample room.
    // The expected log line names 90 seconds whatever limit is set here.
    handler.prompt_limit = c.outcome == ssh::kHostKeyPromptTimedOut ? 200ms : 20s;
    auto verdict = start_check();
    ASSERT_TRUE(wait_for_event(app.events, std::string("fingerprint-prompt-") + kSession)) << c.name;
    c.answer(*this);
    EXPECT_FALSE(verdict.get()) << c.name;
    EXPECT_EQ(outcome(), c.outcome) << c.name;
    EXPECT_EQ(log_lines(app.events, kSession).back(), c.line) << c.name;
    EXPECT_EQ(dismissals(), 1u) << c.name;
    // A refused key must leave no row behind, or the next connection would accept it without
    // asking.
    EXPECT_TRUE(store->rows().empty()) << c.name;
  }
}

// Of the four rows, the first two count as earlier keys: one has the offered type and one has no
// type, which matches any. The RSA row differs in type and the last in port, so neither is
// reported or replaced.
TEST_F(HostKeyCheck, ChangedKeyWarnsAndApprovalReplacesOldRowsOfThatType) {
  store->add({"127.0.0.1", 2222, "old-ed25519", "ssh-ed25519"});
  store->add({"127.0.0.1", 2222, "old-untyped", std::nullopt});
  store->add({"127.0.0.1", 2222, "rsa-row", "rsa-sha2-512"});
  store->add({"127.0.0.1", 2223, "other-port", "ssh-ed25519"});
  auto verdict = start_check();
  auto prompt = wait_for_event(app.events, std::string("fingerprint-prompt-") + kSession);
  ASSERT_TRUE(prompt);
  EXPECT_EQ((*prompt)["mismatch"], true);
  EXPECT_EQ((*prompt)["priorFingerprints"], Json::parse(R"(["old-ed25519","old-untyped"])"));
  EXPECT_TRUE(log_lines(app.events, kSession).back().starts_with("⚠ WARNING: Remote host key has CHANGED"));
  (void)app.call("verify_fingerprint_response", Json{{"nonce", kNonce}, {"accepted", true}});
  EXPECT_TRUE(verdict.get());
  EXPECT_EQ(log_lines(app.events, kSession).back(), "New host key accepted. Old entries replaced.");
  std::vector<std::string> left;
  for (const auto& r : store->rows()) left.push_back(*r.fingerprint);
  // The order shows how the replacement works: both old rows go, the untouched ones keep their
  // places, and the new key is added at the end.
  EXPECT_EQ(left, (std::vector<std::string>{"rsa-row", "other-port", fingerprint()}));
}

// A host may have keys of several types, so a first ed25519 key beside an RSA row is prompted for
// without the warning, and approval adds a second row instead of replacing the first.
TEST_F(HostKeyCheck, KeyOfANewTypeIsUnknownNotChanged) {
  store->add({"127.0.0.1", 2222, "rsa-row", "rsa-sha2-512"});
  auto verdict = start_check();
  auto prompt = wait_for_event(app.events, std::string("fingerprint-prompt-") + kSession);
  ASSERT_TRUE(prompt);
  EXPECT_EQ((*prompt)["mismatch"], false);
  EXPECT_EQ((*prompt)["priorFingerprints"], Json::array());
  (void)app.call("verify_fingerprint_response", Json{{"nonce", kNonce}, {"accepted", true}});
  EXPECT_TRUE(verdict.get());
  EXPECT_EQ(store->rows().size(), 2u);
}

TEST_F(HostKeyCheck, RsaRowsStoredUnderTheEarlierNameKeepMatchingTheirKey) {
  // Every RSA key used to be stored as "rsa-sha2-512", whatever the server signed with.
  using Row = InMemoryKnownHosts::Row;
  struct Case {
    const char* name;
    std::string offered;
    std::optional<Row> stored;  // the fingerprint "self" stands for the offered key's
    // When false, the check must pass with no answer given; when true, the key is approved and the
    // rows are looked at afterwards.
    bool prompted;
    bool mismatch;
    std::vector<std::optional<std::string>> types_left;  // key types after an approval
  };
  // The leniency runs one way: a row stored as rsa-sha2-512 also stands for keys offered as
  // rsa-sha2-256 or ssh-rsa, but an rsa-sha2-256 row does not stand for an rsa-sha2-512 key. The
  // fifth case pins this: no mismatch, and two rows after approval.
  const std::vector<Case> cases{
      {"same key, now rsa-sha2-256",
       "rsa-sha2-256",
       Row{"127.0.0.1", 2222, "self", "rsa-sha2-512"},
       false,
       false,
       {"rsa-sha2-512"}},
      {"same key, now ssh-rsa",
       "ssh-rsa",
       Row{"127.0.0.1", 2222, "self", "rsa-sha2-512"},
       false,
       false,
       {"rsa-sha2-512"}},
      {"changed key, now rsa-sha2-256",
       "rsa-sha2-256",
       Row{"127.0.0.1", 2222, "old-rsa", "rsa-sha2-512"},
       true,
       true,
       {"rsa-sha2-256"}},
      {"changed key, now ssh-rsa",
       "ssh-rsa",
       Row{"127.0.0.1", 2222, "old-rsa", "rsa-sha2-512"},
       true,
       true,
       {"ssh-rsa"}},
      {"new rsa-sha2-512 key beside an rsa-sha2-256 row",
       "rsa-sha2-512",
       Row{"127.0.0.1", 2222, "old-rsa", "rsa-sha2-256"},
       true,
       false,
       {"rsa-sha2-256", "rsa-sha2-512"}},
      {"new ed25519 key beside an rsa-sha2-512 row",
       "ssh-ed25519",
       Row{"127.0.0.1", 2222, "old-rsa", "rsa-sha2-512"},
       true,
       false,
       {"rsa-sha2-512", "ssh-ed25519"}},
  };
  for (const auto& c : cases) {
    SetUp();
    app.events.events.clear();
    Row row = *c.stored;
    // The real fingerprint is known only at run time, so the table carries a marker that is
    // replaced in a copy of the row.
    if (row.fingerprint == "self") row.fingerprint = fingerprint();
    store->add(row);
    auto verdict = start_check_as(c.offered);
    if (!c.prompted) {
      EXPECT_TRUE(verdict.get()) << c.name;
      EXPECT_EQ(count_events(app.events, std::string("fingerprint-prompt-") + kSession), 0u) << c.name;
    } else {
      auto prompt = wait_for_event(app.events, std::string("fingerprint-prompt-") + kSession);
      ASSERT_TRUE(prompt) << c.name;
      EXPECT_EQ((*prompt)["keyType"], c.offered) << c.name;
      EXPECT_EQ((*prompt)["mismatch"], c.mismatch) << c.name;
      EXPECT_EQ((*prompt)["priorFingerprints"], c.mismatch ? Json::array({"old-rsa"}) : Json::array()) << c.name;
      (void)app.call("verify_fingerprint_response", Json{{"nonce", kNonce}, {"accepted", true}});
      EXPECT_TRUE(verdict.get()) << c.name;
    }
    std::vector<std::optional<std::string>> types;
    for (const auto& r : store->rows()) types.push_back(r.key_type);
    // For a key that matched, this also shows that the check leaves the stored type alone: a row
    // saved as rsa-sha2-512 is not renamed to the type now offered.
    EXPECT_EQ(types, c.types_left) << c.name;
  }
}

// Two refusals that come before any prompt. Both leave the outcome undecided, which keeps them
// distinct from a user's rejection or a timeout.
TEST_F(HostKeyCheck, BrokenStoreOrUsedAnswerRefusesWithoutWaiting) {
  store->set_poisoned(true);
  EXPECT_FALSE(start_check().get());
  EXPECT_EQ(outcome(), ssh::kHostKeyUndecided);
  EXPECT_EQ(log_lines(app.events, kSession).back(),
            "Host-key DB lock is poisoned — refusing connection. Restart the app.");
  EXPECT_EQ(count_events(app.events, std::string("fingerprint-prompt-") + kSession), 0u);

  store->set_poisoned(false);
  // The store is empty and usable again, so the key would need a prompt, but without a receiver
  // there is nothing to wait on and the check refuses at once.
  handler.pending_answer.reset();  // this handler has prompted before
  EXPECT_FALSE(start_check().get());
  EXPECT_EQ(outcome(), ssh::kHostKeyUndecided);
  EXPECT_EQ(dismissals(), 0u);
}

// This check takes no handler and cannot prompt, so an unknown key is simply refused. A row
// without a type still matches by fingerprint, and the same fingerprint on port 2223 does not.
TEST_F(HostKeyCheck, MonitorCheckAcceptsOnlyAStoredFingerprint) {
  InMemoryKnownHosts s;
  EXPECT_FALSE(ssh::check_known_host(s, "127.0.0.1", 2222, *key_));
  s.add({"127.0.0.1", 2222, fingerprint(), std::nullopt});
  EXPECT_TRUE(ssh::check_known_host(s, "127.0.0.1", 2222, *key_));
  EXPECT_FALSE(ssh::check_known_host(s, "127.0.0.1", 2223, *key_));
}

TEST(HostKeyTypes, ServersWithOneKeyTypeOfferThatType) {
  struct Case {
    std::string type;
    std::string host_key_algorithms;  // the server's HostKeyAlgorithms; empty: sshd's own
    std::string expected;
  };
  // For RSA the reported type follows the signature algorithm agreed on and not the kind of key:
  // one RSA key type appears under three names, depending on what the server allows. The ECDSA
  // names follow the curve.
  for (const auto& c : std::vector<Case>{{"rsa", "", "rsa-sha2-512"},
                                         {"rsa", "rsa-sha2-256", "rsa-sha2-256"},
                                         {"rsa", "ssh-rsa", "ssh-rsa"},
                                         {"ecdsa", "", "ecdsa-sha2-nistp256"},
                                         {"ecdsa384", "", "ecdsa-sha2-nistp384"},
                                         {"ecdsa521", "", "ecdsa-sha2-nistp521"}}) {
    SshdOptions o;
    o.host_key_types = {c.type};
    o.host_key_algorithms = c.host_key_algorithms;
    SshdServer server(o);
    TestApp app;
    auto type = app.run([&]() -> asio::awaitable<std::string> {
      auto conn = co_await connect_direct(server.port());
      // A failed connection gives an empty name, which matches no expected type and so fails the
      // comparison below.
      co_return conn ? conn->host_key().type_name : "";
    }());
    EXPECT_EQ(type, c.expected) << c.type << " " << c.host_key_algorithms;
  }
}

TEST(HostKeySwap, ASwappedServerKeyIsSeenAsChanged) {
  struct Case {
    const char* name;
    SshdOptions options;
    std::optional<std::string> stored_type;  // none: the type the client names the first key by
  };
  SshdOptions rsa_sha256_only;
  rsa_sha256_only.host_key_types = {"rsa"};
  rsa_sha256_only.host_key_algorithms = "rsa-sha2-256";
  const std::vector<Case> cases{
      {"default server", {}, std::nullopt},
      // Stored as every RSA key used to be, whatever the server signed with.
      {"rsa-sha2-256 only, stored as rsa-sha2-512", rsa_sha256_only, "rsa-sha2-512"},
  };
  for (const auto& c : cases) {
    SshdServer server(c.options);
    TestApp app;
    auto store = std::make_shared<InMemoryKnownHosts>();
    // Connects anew on each call, so it returns the key the server presents at that moment, before
    // or after the swap.
    auto offered_key = [&]() {
      return app.run([&]() -> asio::awaitable<HostKey> {
        auto conn = co_await connect_direct(server.port());
        co_return conn ? conn->host_key() : HostKey{};
      }());
    };
    // Runs one complete check with a handler of its own, because a receiver serves only one
    // prompt. The sender is not registered anywhere but stays in scope, so a prompt gets no answer
    // and ends as a refusal after 100 ms.
    auto check = [&](const HostKey& key, const std::string& session_id) {
      SessionHandler h;
      h.app = &app.app;
      h.session_id = session_id;
      h.nonce = kNonce;
      h.host = "127.0.0.1";
      h.port = server.port();
      h.known_hosts = store;
      h.host_key_outcome = std::make_shared<std::atomic<std::uint8_t>>(ssh::kHostKeyUndecided);
      h.prompt_limit = 100ms;
      auto [tx, rx] = make_oneshot<bool>(app.runtime.executor());
      h.pending_answer = std::move(rx);
      return app.run(ssh::verify_host_key(h, key));
    };
    auto first = offered_key();
    store->add({"127.0.0.1", server.port(), ssh::host_key_fingerprint(first), c.stored_type.value_or(first.type_name)});
    // The unchanged key has to pass first, which proves that the stored row matches and that the
    // later refusal is due to the swap. The two checks use different session ids to keep their
    // events apart.
    EXPECT_TRUE(check(first, "same")) << c.name;
    EXPECT_EQ(count_events(app.events, "fingerprint-prompt-same"), 0u) << c.name;

    server.swap_host_keys();
    auto second = offered_key();
    // A failed connection would return an empty key, whose fingerprint also differs from the
    // first, so the comparison below would pass without a swapped key having been seen.
    ASSERT_FALSE(second.blob_base64.empty()) << c.name;
    EXPECT_NE(ssh::host_key_fingerprint(first), ssh::host_key_fingerprint(second)) << c.name;
    EXPECT_FALSE(check(second, "s")) << c.name;
    // The check has already returned by now; the wait finds the prompt among the recorded events.
    auto prompt = wait_for_event(app.events, "fingerprint-prompt-s");
    ASSERT_TRUE(prompt) << c.name;
    EXPECT_EQ((*prompt)["keyType"], second.type_name) << c.name;
    // In the second case the key is offered as rsa-sha2-256 against a row stored as rsa-sha2-512,
    // so the change must be noticed across the two names.
    EXPECT_EQ((*prompt)["mismatch"], true) << c.name;
    EXPECT_EQ((*prompt)["priorFingerprints"], Json::array({ssh::host_key_fingerprint(first)})) << c.name;
  }
}

}  // namespace
}  // namespace tessaline::test
