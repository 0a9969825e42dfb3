// The cloud client against the stand-in service on loopback (HTTPS with a test CA made at start).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "cloud/cloud.hpp"
#include "lib/version.hpp"
#include "platform/http_client.hpp"
#include "test_support/fake_cloud.hpp"
#include "test_support/test_app.hpp"
#include "test_support/waits.hpp"

namespace tessaline::cloud {
namespace {

using nlohmann::json;
using test::FakeCloud;
using test::TestApp;

// The expected JSON texts below are built by joining this address into them unescaped, so it must
// hold no quote, backslash or other character that JSON would escape.
constexpr const char* kEmail = "ada@example.org";
constexpr const char* kPassword = "correct horse";

// Returns the bytes exactly as stored, since the callers compare whole texts. A file that cannot
// be opened gives an empty string rather than an error. Reading to the end instead of asking for a
// size also makes it fit for the /proc files read further down, which report a size of zero.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class CloudClientTest : public ::testing::Test {
 protected:
  // The app is built here and not as a member initialiser because its endpoints carry the address
  // of the running fake. A fatal failure in SetUp makes gtest skip the test body, so no test goes
  // on with a null `app`.
  void SetUp() override {
    ASSERT_TRUE(fake.ready());
    app = std::make_unique<TestApp>(std::filesystem::path{}, endpoints());
  }
  // Both addresses point at the one fake, which is how a single test can hold cloud calls there
  // and have the update check answered by the same service.
  Endpoints endpoints() const { return Endpoints{fake.url(), fake.url(), fake.ca_file(), false}; }
  CommandResult call(const std::string& name, json args = json::object()) { return app->call(name, std::move(args)); }
  std::shared_ptr<CloudState> state() { return app->app.states().find<CloudState>(); }
  std::filesystem::path token_file() { return app->data_dir / kTokenFileName; }
  // Creates the account and signs in through the real command, so afterwards the session is in
  // memory and the token file exists. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void sign_in() {
    fake.add_account(kEmail, kPassword);
    ASSERT_EQ(call("cloud_login", {{"email", kEmail}, {"password", kPassword}}).value(),
              std::string(R"({"signed_in":true,"email":")") + kEmail + "\"}");
  }
  // Adds one for each logged request whose path is equal to the given one. The log grows over the
  // whole test, so callers that care about a single step take the count before it and compare
  // afterwards.
  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path;
    return n;
  }
  // Sends a command and gives its answer later.
  std::future<CommandResult> send(const std::string& name, json args = json::object()) {
    // A std::promise cannot be copied, so it is held by shared pointer: the callback stays
    // copyable, and the promise outlives this function, which returns before the answer need be
    // there.
    auto done = std::make_shared<std::promise<CommandResult>>();
    auto fut = done->get_future();
    dispatch_command(app->app, app->table, name, Args(name, std::move(args)),
                     [done](CommandResult r) { done->set_value(std::move(r)); });
    return fut;
  }
  // A client on the same service and session whose requests give up sooner.
  std::unique_ptr<CloudState> quick_state(std::chrono::milliseconds total) {
    // The same value serves for both time-outs. The result is a second CloudState beside the app's
    // own, with its own copy of the session, so sign_in() must have run first. It uses the app's
    // executor and therefore must be gone before the app; as a local of the test body it is.
    auto client = make_cloud_client(endpoints(), CloudTimeouts{total, total});
    EXPECT_TRUE(client.has_value());
    auto token = app->run(get_cloud_token(*state()));
    return std::make_unique<CloudState>(app->runtime.executor(), fake.url(), *client,
                                        CloudSession{token, kEmail, std::nullopt});
  }

  // Declared before `app` so that it is destroyed after it: the app shuts down while the service
  // it talks to still exists.
  FakeCloud fake;
  std::unique_ptr<TestApp> app;
};

TEST_F(CloudClientTest, FailedRepliesBecomeOneText) {
  // `cut` makes the fake break the body off early, so that the client has a status but no complete
  // body.
  struct Case {
    int status;
    std::string body;
    std::string expected;
    bool cut = false;
  };
  // String fields `error` and `message` are joined, and empty or null ones count as absent;
  // without a code the status and its reason take its place. A field of the wrong type, as in
  // {"error":5}, drops to the raw form, marked by "HTTP" before the status. There the body is
  // trimmed, but whether to write the colon is settled before trimming: "" gives none, while three
  // spaces leave ": " with nothing after it. A cut body is treated as no body, even if its JSON
  // looked usable.
  const std::vector<Case> cases = {
      {401, R"({"error":"INVALID_CREDENTIALS"})", "[CLOUD] INVALID_CREDENTIALS"},
      {403, R"({"error":"FORBIDDEN","message":"not for you"})", "[CLOUD] FORBIDDEN: not for you"},
      {500, R"({"message":"boom"})", "[CLOUD] 500 Internal Server Error: boom"},
      {500, "{}", "[CLOUD] 500 Internal Server Error"},
      {400, R"({"error":"BAD","message":""})", "[CLOUD] BAD"},
      {500, R"({"error":null,"message":null,"other":1})", "[CLOUD] 500 Internal Server Error"},
      {500, R"({"error":5})", R"([CLOUD] HTTP 500 Internal Server Error: {"error":5})"},
      {502, " \n<html>bad gateway</html>\r\n", "[CLOUD] HTTP 502 Bad Gateway: <html>bad gateway</html>"},
      {502, "", "[CLOUD] HTTP 502 Bad Gateway"},
      {500, "   ", "[CLOUD] HTTP 500 Internal Server Error: "},
      {599, "", "[CLOUD] HTTP 599 <unknown status code>"},
      {418, "", "[CLOUD] HTTP 418 <unknown status code>"},
      {500, R"({"error":"CUT","message":"never whole"})", "[CLOUD] HTTP 500 Internal Server Error", true},
  };
  for (const auto& c : cases) {
    // One use per script, so a case cannot be answered by the script of the case before it.
    fake.script({{"method", "POST"},
                 {"path", "/auth/login"},
                 {"status", c.status},
                 {"body", c.body},
                 {"cut_body", c.cut},
                 {"times", 1}});
    auto r = call("cloud_login", {{"email", kEmail}, {"password", kPassword}});
    ASSERT_FALSE(r.has_value()) << c.status << " " << c.body;
    EXPECT_EQ(r.error(), c.expected) << c.status << " " << c.body;
  }
}

TEST_F(CloudClientTest, UnreadableSuccessRepliesAreBadResponses) {
  const std::string url = fake.url() + "/auth/login";
  struct Case {
    std::string body;
    std::string expected_prefix;
    bool cut = false;
  };
  // A status of 200 is not enough. The cases are text that is no JSON, a missing field, one stray
  // character after a complete object, and a body that would parse but was cut. Only prefixes are
  // compared, because the parser's own wording may follow them.
  const std::vector<Case> cases = {
      {"not json", "[CLOUD] BAD_RESPONSE: error decoding response body for url (" + url + "): expected "},
      {R"({"token":"t"})",
       "[CLOUD] BAD_RESPONSE: error decoding response body for url (" + url + "): missing field `email`"},
      {R"({"token":"t","email":"e"}x)", "[CLOUD] BAD_RESPONSE: "},
      {R"({"token":"t","email":"e"})", "[CLOUD] BAD_RESPONSE: error decoding response body for url (" + url + ")",
       true},
  };
  for (const auto& c : cases) {
    fake.script({{"method", "POST"},
                 {"path", "/auth/login"},
                 {"status", 200},
                 {"body", c.body},
                 {"cut_body", c.cut},
                 {"times", 1}});
    auto r = call("cloud_login", {{"email", kEmail}, {"password", kPassword}});
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
  }
  // The replies that carried a token must leave nothing behind: neither a session in memory nor a
  // file that the next start would pick up.
  EXPECT_EQ(call("cloud_status").value(), R"({"signed_in":false,"email":null})");
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

TEST_F(CloudClientTest, SignInSendsTheFixedBodyAndKeepsTheTokenProtected) {
  // The password has a space at both ends and the address is typed with a no-break space, a space
  // and a newline around it. The address must be trimmed, Unicode white space included, and the
  // password sent unchanged.
  fake.add_account(kEmail, " pass word ");
  auto r = call("cloud_login", {{"email", std::string("\u00a0 ") + kEmail + "\n"}, {"password", " pass word "}});
  ASSERT_EQ(r.value(), std::string(R"({"signed_in":true,"email":")") + kEmail + "\"}");
  auto sent = fake.requests().back();
  EXPECT_EQ(sent.body, std::string(R"({"email":")") + kEmail + R"(","password":" pass word "})");
  EXPECT_EQ(sent.header("User-Agent"), "tessaline-app/" TESSALINE_VERSION);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("X-Auth-Token"), std::nullopt);
  EXPECT_TRUE(sent.raw.starts_with("POST /auth/login HTTP/1.1\r\n"));
  // The body has to follow the blank line directly and end the request, so extra bytes on either
  // side of it would show.
  EXPECT_TRUE(sent.raw.ends_with("\r\n\r\n" + sent.body));

  // The file holds the address in clear and the token only in protected form, for its owner only.
  const std::string text = read_file(token_file());
  // The fake keys its sessions by token, and there has been one sign-in, so the first key is the
  // token just issued. It is then used both to search the file for a clear copy and to check that
  // loading gives the same token back.
  std::string issued = fake.state()["sessions"].begin().key();
  EXPECT_EQ(text.find(issued), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"token":"protected:v1:)")) << text;
  EXPECT_TRUE(text.ends_with(std::string(R"(","email":")") + kEmail + "\"}")) << text;
  struct stat st {};
  ASSERT_EQ(::stat(token_file().c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits. 0600 means read
  // and write for the owner and nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = load_cloud_token(app->app);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->token, issued);
}

TEST_F(CloudClientTest, InputRulesSendNothing) {
  struct Case {
    std::string command;
    json args;
    std::string expected;
  };
  // Blank is judged with Unicode white space: U+3000 and U+2028 count as empty. Password length is
  // counted in bytes, not characters: "seven77" has 7, and three é make 6 in UTF-8, both under the
  // minimum of 8. The last case needs no arguments and fails for want of a session.
  const std::vector<Case> cases = {
      {"cloud_signup", {{"email", " \t "}}, "[CLOUD] INVALID_EMAIL"},
      {"cloud_signup", {{"email", "no-at-sign"}}, "[CLOUD] INVALID_EMAIL"},
      {"cloud_request_login_link", {{"email", ""}}, "[CLOUD] INVALID_EMAIL"},
      {"cloud_request_password_reset", {{"email", "x"}}, "[CLOUD] INVALID_EMAIL"},
      {"cloud_login", {{"email", "\u3000"}, {"password", "x"}}, "[CLOUD] MISSING_CREDENTIALS"},
      {"cloud_login", {{"email", "a@b"}, {"password", ""}}, "[CLOUD] MISSING_CREDENTIALS"},
      {"cloud_login_with_link", {{"loginToken", " \n\u2028"}}, "[CLOUD] EMPTY_TOKEN"},
      {"cloud_consume_verify_link", {{"verifyToken", ""}}, "[CLOUD] EMPTY_TOKEN"},
      {"cloud_reset_password", {{"resetToken", "t"}, {"password", "seven77"}}, "[CLOUD] WEAK_PASSWORD (min 8 chars)"},
      {"cloud_set_password",
       {{"claimToken", "t"}, {"password", "\u00e9\u00e9\u00e9"}},
       "[CLOUD] WEAK_PASSWORD (min 8 chars)"},
      {"cloud_list_sync_profiles", json::object(), "[CLOUD] NOT_SIGNED_IN"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.has_value()) << c.command;
    EXPECT_EQ(r.error(), c.expected) << c.command << " " << c.args.dump();
  }
  // Checked once after the loop: the rules are applied before a connection is used, so the fake's
  // log must still be empty.
  EXPECT_TRUE(fake.requests().empty());
  // A missing argument is the dispatcher's error, before any rule.
  EXPECT_EQ(call("cloud_login", {{"email", "a@b"}}).error(),
            "invalid args `password` for command `cloud_login`: command cloud_login missing required key password");
}

// Follows a new account from start to end: sign-up mails a verify token, the verify call trades it
// for a claim token, and the claim token with a first password opens the session. The values are
// passed from step to step, so the order cannot change.
TEST_F(CloudClientTest, SignUpVerifyAndFirstPassword) {
  auto signup = call("cloud_signup", {{"email", std::string("  ") + kEmail}});
  ASSERT_EQ(signup.value(), R"({"status":"verification_sent","message":"Check your e-mail to continue."})");
  EXPECT_EQ(fake.requests().back().body, std::string(R"({"email":")") + kEmail + "\"}");
  std::string verify = fake.mail().back()["token"];

  // The padding around the token must be gone by the time it reaches the query, which is checked
  // below against the bare token.
  auto verified = call("cloud_consume_verify_link", {{"verifyToken", " " + verify + "\n"}});
  ASSERT_TRUE(verified.has_value()) << verified.error();
  auto v = json::parse(*verified);
  EXPECT_EQ(v["email"], kEmail);
  EXPECT_EQ(fake.requests().back().method, "GET");
  EXPECT_EQ(fake.requests().back().query, "token=" + verify);
  // Verifying the address does not sign in; that happens only when the password is set with the
  // claim token.
  EXPECT_EQ(call("cloud_status").value(), R"({"signed_in":false,"email":null})");

  // Eight bytes in four characters are long enough.
  auto first = call("cloud_set_password", {{"claimToken", v["claim_token"]}, {"password", "\u00e9\u00e9\u00e9\u00e9"}});
  ASSERT_EQ(first.value(), std::string(R"({"signed_in":true,"email":")") + kEmail + "\"}");
  EXPECT_EQ(fake.requests().back().body, R"({"claim_token":")" + v["claim_token"].get<std::string>() +
                                             "\",\"password\":\"\u00e9\u00e9\u00e9\u00e9\"}");

  // Sign-out tells the service with the token, then forgets the session and its file.
  ASSERT_TRUE(std::filesystem::exists(token_file()));
  EXPECT_EQ(call("cloud_logout").value(), "null");
  auto out = fake.requests().back();
  EXPECT_EQ(out.path, "/auth/logout");
  EXPECT_TRUE(out.header("X-Auth-Token").has_value());
  // Sign-out is sent without a body, so there must be no Content-Type either. The token header is
  // what tells the service which session to end.
  EXPECT_EQ(out.header("Content-Type"), std::nullopt);
  EXPECT_TRUE(fake.state()["sessions"].empty());
  EXPECT_FALSE(std::filesystem::exists(token_file()));
  EXPECT_EQ(call("cloud_status").value(), R"({"signed_in":false,"email":null})");
}

// Two more ways to a session, each with a token taken from the fake's mail: the login link needs
// no password, the reset sets a new one. The second runs while the first session is still open and
// replaces it.
TEST_F(CloudClientTest, SignInByLinkAndByReset) {
  fake.add_account(kEmail, kPassword);
  EXPECT_EQ(call("cloud_request_login_link", {{"email", kEmail}}).value(), "null");
  std::string link = fake.mail().back()["token"];
  EXPECT_EQ(call("cloud_login_with_link", {{"loginToken", "\t" + link + " "}}).value(),
            std::string(R"({"signed_in":true,"email":")") + kEmail + "\"}");
  EXPECT_EQ(fake.requests().back().body, R"({"login_token":")" + link + "\"}");

  EXPECT_EQ(call("cloud_request_password_reset", {{"email", kEmail}}).value(), "null");
  EXPECT_EQ(fake.requests().back().path, "/auth/request-reset");
  std::string reset = fake.mail().back()["token"];
  // Eight spaces meet the minimum length and are a valid password. They would vanish if passwords
  // were trimmed like addresses and tokens, so the body check and the later sign-in both depend on
  // them arriving whole.
  EXPECT_EQ(call("cloud_reset_password", {{"resetToken", reset}, {"password", "        "}}).value(),
            std::string(R"({"signed_in":true,"email":")") + kEmail + "\"}");
  EXPECT_EQ(fake.requests().back().body, R"({"reset_token":")" + reset + R"(","password":"        "})");
  // The new password works.
  EXPECT_TRUE(call("cloud_login", {{"email", kEmail}, {"password", "        "}}).has_value());
}

TEST_F(CloudClientTest, VerifyTokenIsFormEncodedAndLeftOutOfFailureTexts) {
  // A body that cannot be parsed makes the call fail after the request went out. The error text
  // then quotes the address, which is where the token could slip in.
  fake.script({{"method", "GET"}, {"path", "/auth/verify"}, {"status", 200}, {"body", "<not json>"}, {"times", 1}});
  auto r = call("cloud_consume_verify_link", {{"verifyToken", "se cret+a&b=\u00e9"}});
  ASSERT_FALSE(r.has_value());
  // Form encoding, not plain percent encoding: the space becomes "+", so a real "+" must become
  // %2B. "&" and "=" turn into %26 and %3D, or they would split the query, and é is written as its
  // two UTF-8 bytes, C3 A9.
  EXPECT_EQ(fake.requests().back().query, "token=se+cret%2Ba%26b%3D%C3%A9");
  EXPECT_TRUE(r.error().starts_with("[CLOUD] BAD_RESPONSE: error decoding response body for url (" + fake.url() +
                                    "/auth/verify): "))
      << r.error();
  // The search is for "cret" because that piece reads the same in the typed token and in its
  // encoded form, so one check covers both.
  EXPECT_EQ(r.error().find("cret"), std::string::npos);

  // A service that cannot be reached: the address in the text has no query either.
  TestApp closed(std::filesystem::path{}, Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9", "", true});
  auto down = closed.call("cloud_consume_verify_link", {{"verifyToken", "secret-token"}});
  ASSERT_FALSE(down.has_value());
  EXPECT_TRUE(
      down.error().starts_with("[CLOUD] NETWORK: error sending request for url (http://127.0.0.1:9/auth/verify): "))
      << down.error();
  EXPECT_EQ(down.error().find("secret-token"), std::string::npos);
}

// A 401 ends the session only when the failed call carried its token. Signing in and verifying
// send none, so a 401 there says something about the new credentials and nothing about the session
// already open.
TEST_F(CloudClientTest, UnsignedFailuresLeaveTheSessionAlone) {
  sign_in();
  fake.script({{"method", "POST"}, {"path", "/auth/login"}, {"status", 401}, {"body", R"({"error":"NOPE"})"}});
  EXPECT_EQ(call("cloud_login", {{"email", "other@example.org"}, {"password", "whatever1"}}).error(), "[CLOUD] NOPE");
  fake.script({{"method", "GET"}, {"path", "/auth/verify"}, {"status", 401}, {"body", ""}});
  EXPECT_EQ(call("cloud_consume_verify_link", {{"verifyToken", "t"}}).error(), "[CLOUD] HTTP 401 Unauthorized");
  EXPECT_EQ(call("cloud_status").value(), std::string(R"({"signed_in":true,"email":")") + kEmail + "\"}");
  EXPECT_TRUE(std::filesystem::exists(token_file()));
}

TEST_F(CloudClientTest, A401ToASignedInCallEndsTheSession) {
  sign_in();
  ASSERT_EQ(call("cloud_list_sync_profiles").value(), "[]");
  EXPECT_TRUE(fake.requests().back().header("X-Auth-Token").has_value());
  // A 403 refuses one call but does not say that the token is dead, so the session and its file
  // must remain. The 401 further down is the contrast.
  fake.script(
      {{"method", "GET"}, {"path", "/sync/profiles"}, {"status", 403}, {"body", R"({"error":"NO"})"}, {"times", 1}});
  EXPECT_EQ(call("cloud_list_sync_profiles").error(), "[CLOUD] NO");
  EXPECT_TRUE(std::filesystem::exists(token_file()));

  // The identity needs no real key; the bytes only have to be there, so that the check after the
  // 401 can tell that the unlocked identity was dropped together with the session.
  SharingIdentity identity;
  identity.bytes.fill(7);
  app->run(set_unlocked_identity(*state(), identity));
  fake.script({{"method", "GET"},
               {"path", "/sync/profiles"},
               {"status", 401},
               {"body", R"({"error":"UNAUTHORIZED","message":"gone"})"},
               {"times", 1}});
  // The error is the client's fixed text, not the service's "UNAUTHORIZED: gone", so callers can
  // recognise an ended session by comparing it.
  EXPECT_EQ(call("cloud_list_sync_profiles").error(), kSessionExpired);
  EXPECT_FALSE(std::filesystem::exists(token_file()));
  EXPECT_EQ(call("cloud_status").value(), R"({"signed_in":false,"email":null})");
  EXPECT_FALSE(app->run(get_unlocked_identity(*state())).has_value());

  // With the session gone, the next call must be refused locally. An unchanged request count shows
  // that the old token was not tried again.
  const auto before = fake.requests().size();
  EXPECT_EQ(call("cloud_list_sync_profiles").error(), kNotSignedIn);
  EXPECT_EQ(fake.requests().size(), before);
}

TEST_F(CloudClientTest, ProfileListIsReadStrictlyAndAnsweredInOrder) {
  sign_in();
  // A record may come as an object or as an array in field order. An absent `name` becomes "",
  // negative counts pass, unknown keys such as `size` and `x` are ignored, and a final newline is
  // allowed. The answer keeps the order of the service.
  fake.script({{"method", "GET"},
               {"path", "/sync/profiles"},
               {"status", 200},
               {"times", 1},
               {"body", R"({"profiles":[{"profile":"p","records":2,"live_records":-1,"last_updated":"t","size":9},)"
                        R"(["q","Q",0,0,"u"]],"x":1})"
                        "\n"}});
  EXPECT_EQ(call("cloud_list_sync_profiles").value(),
            R"([{"profile":"p","name":"","records":2,"live_records":-1,"last_updated":"t"},)"
            R"({"profile":"q","name":"Q","records":0,"live_records":0,"last_updated":"u"}])");
  // Absent and null differ: a missing `name` was accepted above, a null one is not. Numbers must
  // be integers, so 1.5 and "3" fail, and `profiles` must be present as a list. The session
  // outlives these errors, or the following round would report NOT_SIGNED_IN instead.
  for (const char* bad :
       {R"({"profiles":[{"profile":"p","name":null,"records":1,"live_records":1,"last_updated":"t"}]})",
        R"({"profiles":[{"profile":"p","records":1.5,"live_records":1,"last_updated":"t"}]})",
        R"({"profiles":[{"profile":"p","records":"3","live_records":1,"last_updated":"t"}]})", R"({"profiles":null})",
        R"({})", R"({"profiles":[]} x)"}) {
    fake.script({{"method", "GET"}, {"path", "/sync/profiles"}, {"status", 200}, {"body", bad}, {"times", 1}});
    auto r = call("cloud_list_sync_profiles");
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().starts_with("[CLOUD] BAD_RESPONSE: ")) << r.error();
  }
}

TEST_F(CloudClientTest, RedirectsAreFollowedOnlyWithinTheOrigin) {
  sign_in();
  // Same scheme, host and port: followed, with the token.
  fake.script(json::array({{{"method", "GET"},
                            {"path", "/sync/profiles"},
                            {"status", 307},
                            {"body", ""},
                            {"headers", {{"Location", "/sync/profiles-moved"}}},
                            {"times", 1}},
                           {{"method", "GET"},
                            {"path", "/sync/profiles-moved"},
                            {"status", 200},
                            {"body", R"({"profiles":[]})"},
                            {"times", 1}}}));
  EXPECT_EQ(call("cloud_list_sync_profiles").value(), "[]");
  EXPECT_TRUE(fake.requests().back().header("X-Auth-Token").has_value());

  // Another host name for the same service, plain HTTP, another port: refused, nothing sent there.
  for (const std::string& target : {"https://localhost:" + fake.port() + "/sync/profiles-moved",
                                    "http://127.0.0.1:" + fake.port() + "/sync/profiles-moved",
                                    std::string("https://127.0.0.1:9/sync/profiles-moved")}) {
    // The target carries a query so that the test can also see that the refusal does not repeat
    // it: "abc" must not turn up in the error text.
    fake.script({{"method", "GET"},
                 {"path", "/sync/profiles"},
                 {"status", 302},
                 {"body", ""},
                 {"headers", {{"Location", target + "?token=abc"}}},
                 {"times", 1}});
    // The redirect followed earlier has already reached this path, so the test compares with the
    // current count and not with zero.
    const auto moved_before = requests_to("/sync/profiles-moved");
    auto r = call("cloud_list_sync_profiles");
    ASSERT_FALSE(r.has_value()) << target;
    EXPECT_TRUE(r.error().starts_with("[CLOUD] NETWORK: error following redirect for url (" + fake.url() +
                                      "/sync/profiles): refused a redirect to another origin"))
        << r.error();
    EXPECT_EQ(r.error().find("abc"), std::string::npos);
    EXPECT_EQ(requests_to("/sync/profiles-moved"), moved_before);
  }
  EXPECT_EQ(call("cloud_status").value(), std::string(R"({"signed_in":true,"email":")") + kEmail + "\"}");
}

TEST_F(CloudClientTest, ShareCallsWriteSortedBodiesAndReportAShareNotMade) {
  sign_in();
  auto& s = *state();
  auto& a = app->app;
  // The HTTP call succeeds but the service says no. The result therefore holds a value, false, and
  // it is share_created_or_error that turns this into an error for the user.
  fake.script(
      {{"method", "POST"}, {"path", "/shares/create"}, {"status", 200}, {"body", R"({"ok":false})"}, {"times", 1}});
  auto refused = app->run(create_share_remote(a, s, "s1", "Team", "ab"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(*refused);
  // The keys are in alphabetical order, although the share id is passed first. The comparison is
  // of exact text, so a change of order would fail here.
  EXPECT_EQ(fake.requests().back().body, R"({"name":"Team","sealed_dek":"ab","share_id":"s1"})");
  EXPECT_EQ(share_created_or_error(*refused).error(),
            "[SHARE] NOT_CREATED: the cloud service did not create the share");

  auto made = app->run(create_share_remote(a, s, "s1", "Team", "ab"));
  ASSERT_TRUE(made.value());
  EXPECT_TRUE(share_created_or_error(*made).has_value());

  // Bob gets an account before the invitation. Inviting him returns a number, which the role call
  // then sends as `member_user_id`, so the two calls must stay in this order.
  fake.add_account("bob@example.org", "bobspassword");
  auto invited = app->run(invite_share_member(a, s, "s1", "bob@example.org", "editor", "cd"));
  ASSERT_TRUE(invited.has_value()) << invited.error();
  EXPECT_EQ(fake.requests().back().body,
            R"({"email":"bob@example.org","role":"editor","sealed_dek":"cd","share_id":"s1"})");
  EXPECT_TRUE(app->run(set_share_role_remote(a, s, "s1", *invited, "user")).value());
  EXPECT_EQ(fake.requests().back().body,
            R"({"member_user_id":)" + std::to_string(*invited) + R"(,"role":"user","share_id":"s1"})");
  auto members = app->run(fetch_share_members(a, s, "s1"));
  // The owner counts as a member, so inviting one person makes two, with Bob second.
  ASSERT_EQ(members.value().size(), 2u);
  EXPECT_EQ(members->at(1).role, "user");
  auto shares = app->run(list_shares_remote(a, s));
  EXPECT_EQ(fake.requests().back().body, "{}");
  ASSERT_EQ(shares.value().size(), 1u);
  EXPECT_EQ(shares->at(0).owner_email, kEmail);
  // An acknowledgement without `ok` counts as success of the call, with the flag false.
  fake.script({{"method", "POST"}, {"path", "/shares/leave"}, {"status", 200}, {"body", "{}"}, {"times", 1}});
  EXPECT_FALSE(app->run(leave_share(a, s, "s1")).value());
  EXPECT_TRUE(app->run(delete_share_remote(a, s, "s1")).value());
}

TEST_F(CloudClientTest, SyncAndKeyCallsCarryTheirRecords) {
  sign_in();
  auto& s = *state();
  auto& a = app->app;
  // One live record and one deletion. A deleted record has no blob, and its body leaves the key
  // out instead of writing null. Unlike the share calls, this body keeps a fixed field order that
  // is not alphabetical.
  std::vector<SyncRecord> records{{"u1", "servers", "000000000000005:00000:n", false, "beef"},
                                  {"u2", "notes", "000000000000006:00000:n", true, std::nullopt}};
  auto back = app->run(exchange_sync_records(a, s, "work", "", records, std::nullopt));
  ASSERT_EQ(back.value().size(), 2u);
  EXPECT_EQ(fake.requests().back().body,
            R"({"profile":"work","since":"","records":[{"uuid":"u1","entity_type":"servers",)"
            R"("updated_at":"000000000000005:00000:n","deleted":false,"blob":"beef"},{"uuid":"u2",)"
            R"("entity_type":"notes","updated_at":"000000000000006:00000:n","deleted":true}]})");
  // Sends nothing new and starts from the empty `since`, so both stored records come back, the
  // deletion still without a blob. The optional display name is added at the end of the body only
  // when given.
  auto again = app->run(exchange_sync_records(a, s, "work", "", {}, "Work"));
  ASSERT_EQ(again.value().size(), 2u);
  EXPECT_FALSE(again->at(1).blob.has_value());
  EXPECT_EQ(fake.requests().back().body, R"({"profile":"work","since":"","records":[],"name":"Work"})");
  EXPECT_EQ(app->run(delete_cloud_copy(a, s, "work")).value(), 2);

  // `deleted` is the number 1 here. The reader does not convert it to true, so the whole reply is
  // rejected.
  fake.script({{"method", "POST"},
               {"path", "/sync"},
               {"status", 200},
               {"times", 1},
               {"body", R"({"records":[{"uuid":"u","entity_type":"e","updated_at":"t","deleted":1}]})"}});
  EXPECT_TRUE(app->run(exchange_sync_records(a, s, "work", "", {}, std::nullopt))
                  .error()
                  .starts_with("[CLOUD] BAD_RESPONSE: "));

  auto mine = app->run(fetch_my_keys(a, s));
  ASSERT_TRUE(mine.has_value());
  EXPECT_FALSE(mine->exists);
  EXPECT_EQ(fake.requests().back().method, "GET");
  EXPECT_TRUE(app->run(publish_identity_keys(a, s, "pk", "wrapped", "salt")).value().created);
  EXPECT_EQ(fake.requests().back().body, R"({"public_key":"pk","wrapped_privkey":"wrapped","enc_salt":"salt"})");
  auto found = app->run(lookup_public_key(a, s, kEmail));
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ((*found)->public_key, "pk");
  // An unknown address is a successful call with an empty result, not an error. This call also
  // sends the address as given, leading space and capitals included, without the trimming that
  // sign-in does.
  auto unknown = app->run(lookup_public_key(a, s, " Nobody@Example.org"));
  EXPECT_FALSE(unknown.value().has_value());
  EXPECT_EQ(fake.requests().back().body, R"({"email":" Nobody@Example.org"})");
}

// Replies that never come, or whose body never ends, with the time-outs made short.
TEST_F(CloudClientTest, SilenceAndStalledBodies) {
  sign_in();
  auto quick_owner = quick_state(std::chrono::milliseconds(800));
  auto& quick = *quick_owner;
  auto& a = app->app;

  // No status arrives before the time-out, so this counts as a network failure. In the next script
  // the status does arrive and the body stays unfinished, which is reported as a bad response.
  fake.script({{"method", "GET"}, {"path", "/keys/me"}, {"silence", true}, {"times", 1}});
  auto silent = app->run(fetch_my_keys(a, quick));
  ASSERT_FALSE(silent.has_value());
  EXPECT_TRUE(
      silent.error().starts_with("[CLOUD] NETWORK: error sending request for url (" + fake.url() + "/keys/me): "))
      << silent.error();

  fake.script({{"method", "GET"},
               {"path", "/keys/me"},
               {"status", 200},
               {"body", R"({"exists":false})"},
               {"stall_body", true},
               {"times", 1}});
  auto stalled = app->run(fetch_my_keys(a, quick));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_TRUE(stalled.error().starts_with("[CLOUD] BAD_RESPONSE: ")) << stalled.error();

  // The status alone decides on a 401: the session ends even though the body never completes. The
  // call went through the second state, yet the app's token file is removed, since both belong to
  // one data directory.
  fake.script(
      {{"method", "GET"}, {"path", "/keys/me"}, {"status", 401}, {"body", "{}"}, {"stall_body", true}, {"times", 1}});
  EXPECT_EQ(app->run(fetch_my_keys(a, quick)).error(), kSessionExpired);
  EXPECT_FALSE(std::filesystem::exists(token_file()));
}

// More requests held at the service than the blocking pool has threads: local commands, and the
// update check on the same service, answer while every one of them is still held.
TEST_F(CloudClientTest, RequestsHeldAtTheServiceLeaveLocalCommandsFree) {
  sign_in();
  ASSERT_EQ(call("create_profile", {{"name", "work"}, {"password", kPassword}}).value(), "null");
  ASSERT_EQ(call("select_profile", {{"name", "work"}}).value(), "true");
  ASSERT_EQ(call("setup_master_db", {{"password", kPassword}}).value(), "null");
  fake.set_releases(R"([{"tag_name":"v0.1.0"}])");
  // Has no `times`, so it applies to all the list requests below, and the gate keeps them waiting
  // until release() is called.
  fake.script({{"method", "GET"}, {"path", "/sync/profiles"}, {"gate", "held"}});
  // Must stay above the number of threads in the blocking pool. With fewer, a client that blocks
  // one thread per request would leave some free and the test would pass without proving anything.
  constexpr std::size_t kHeld = 6;
  std::vector<std::future<CommandResult>> held;
  for (std::size_t i = 0; i < kHeld; ++i) held.push_back(send("cloud_list_sync_profiles"));
  // The local commands may start only when all six requests have arrived; otherwise they could
  // finish before the service was holding anything.
  ASSERT_TRUE(test::wait_until([&] { return requests_to("/sync/profiles") == kHeld; }, std::chrono::seconds(30)));

  for (const char* local : {"persist_vault", "get_notes", "app_info", "check_for_updates"}) {
    auto answer = send(local);
    // The limit only keeps a broken build from hanging: the held requests would end after 60 s.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << local;
    EXPECT_TRUE(answer.get().has_value()) << local;
  }
  // A wait of zero only looks at the state. Still pending here means that the local answers came
  // while the requests were held, not after they had ended.
  for (auto& h : held) EXPECT_EQ(h.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  fake.release("held");
  for (auto& h : held) EXPECT_EQ(h.get().value(), "[]");
}

// Replies that never end: each stops at its ceiling as an unreadable body, long before the time-out.
TEST_F(CloudClientTest, EndlessRepliesStopAtTheirCeiling) {
  sign_in();
  // Long enough that the ceiling, not the time-out, ends the calls. It also has to leave time to
  // take in the largest reply below, 256 MiB over loopback.
  auto quick = quick_state(std::chrono::seconds(30));
  auto& a = app->app;
  const std::string keys_cap = "[CLOUD] BAD_RESPONSE: error decoding response body for url (" + fake.url() +
                               "/keys/me): the reply body is larger than 4194304 bytes";
  // Runs once without an announced size and once announcing 2^40 bytes. The ceiling has to hold
  // both when counting what arrives and when told beforehand, with the same text. Null here only
  // marks the round that announces nothing.
  for (const json& announce : {json(nullptr), json(std::int64_t{1} << 40)}) {
    json endless = {{"method", "GET"}, {"path", "/keys/me"}, {"endless_body", true}, {"times", 1}};
    if (!announce.is_null()) endless["announce"] = announce;
    fake.script(endless);
    EXPECT_EQ(app->run(fetch_my_keys(a, *quick)).error(), keys_cap) << announce;
  }
  // An error status with an endless body counts as one without a body.
  fake.script({{"method", "POST"}, {"path", "/shares/leave"}, {"status", 502}, {"endless_body", true}, {"times", 1}});
  EXPECT_EQ(app->run(leave_share(a, *quick, "s1")).error(), "[CLOUD] HTTP 502 Bad Gateway");

  // A sync reply may be as large as a whole profile's records, and no larger.
  fake.script({{"method", "POST"}, {"path", "/sync"}, {"endless_body", true}, {"times", 1}});
  auto sync = app->run(exchange_sync_records(a, *quick, "work", "", {}, std::nullopt));
  ASSERT_FALSE(sync.has_value());
  // 256u << 20 is 268435456 bytes, 64 times the 4194304 allowed for the keys reply.
  EXPECT_EQ(sync.error(), "[CLOUD] BAD_RESPONSE: error decoding response body for url (" + fake.url() +
                              "/sync): the reply body is larger than " + std::to_string(256u << 20) + " bytes");
}

// The service closes a kept connection without answering: the request is not sent a second time.
TEST_F(CloudClientTest, ARequestIsNeverSentTwice) {
  sign_in();
  auto& s = *state();
  auto& a = app->app;
  struct Case {
    std::string method, path;
    // Gives the error text, or nothing if the call succeeded. This lets two calls with different
    // result types share one table.
    std::function<std::optional<std::string>()> call;
  };
  const std::vector<Case> cases = {
      {"POST", "/shares/leave",
       [&] {
         auto r = app->run(leave_share(a, s, "s1"));
         return r ? std::nullopt : std::optional(r.error());
       }},
      {"GET", "/keys/me",
       [&] {
         auto r = app->run(fetch_my_keys(a, s));
         return r ? std::nullopt : std::optional(r.error());
       }},
  };
  for (const auto& c : cases) {
    // A call first, so the next one goes out on a kept connection.
    EXPECT_EQ(call("cloud_list_sync_profiles").value(), "[]");
    // Drops a single request. A silent second try would meet the fake's normal answer and succeed,
    // so the failure and the count of exactly one more request together show that there was none.
    fake.script({{"method", c.method}, {"path", c.path}, {"drop", true}, {"times", 1}});
    const auto before = requests_to(c.path);
    auto failed = c.call();
    ASSERT_TRUE(failed.has_value()) << c.path;
    EXPECT_TRUE(failed->starts_with("[CLOUD] NETWORK: error sending request for url (" + fake.url() + c.path + "): "))
        << *failed;
    EXPECT_EQ(requests_to(c.path), before + 1) << c.path;
  }
}

// Voluntary context switches of every HTTP transfer thread of this process: how often they woke.
long http_thread_wakeups() {
  long sum = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // The kernel ends `comm` with a newline and cuts thread names to 15 bytes, so the constant
    // must be no longer than that to match. A thread that ends during the walk reads as empty and
    // is skipped.
    if (read_file(task.path() / "comm") != std::string(platform::kHttpTransferThreadName) + "\n") continue;
    std::istringstream status(read_file(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      // Matching from the start of the line keeps out "nonvoluntary_ctxt_switches:", which
      // contains the same words. The number is what follows the colon; stol skips the tab before
      // it.
      if (line.starts_with("voluntary_ctxt_switches:")) sum += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return sum;
}

// Between requests the transfer thread sleeps until it is handed the next one, however long that
// takes; the next request is served as before.
TEST_F(CloudClientTest, AnIdleClientDoesNotWake) {
  sign_in();
  EXPECT_EQ(call("cloud_list_sync_profiles").value(), "[]");
  // The answer can reach us before the thread has finished its turn and gone back to sleep (on a
  // busy machine it may take its last wake-up a moment later): count from when it has settled.
  long before = http_thread_wakeups();
  // Looks every 100 ms and stops once two counts in a row agree, or after about 2 seconds.
  // `before` then holds the latest count and serves as the baseline.
  for (int look = 0; look < 20; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long now = http_thread_wakeups();
    if (now == before) break;
    before = now;
  }
  ASSERT_GT(before, 0);  // the thread was found
  // A timer in the transfer thread with a period shorter than this would raise the count. The
  // check above that it is greater than zero matters here, since 0 == 0 would also pass if no
  // thread had matched the name.
  std::this_thread::sleep_for(std::chrono::milliseconds(2'500));
  EXPECT_EQ(http_thread_wakeups(), before);
  EXPECT_EQ(call("cloud_list_sync_profiles").value(), "[]");
}

TEST(CloudTokenFile, StartUpReadsOnlyAWellFormedFile) {
  struct Case {
    std::string text;
    std::optional<std::string> token;
  };
  // Both fields must be present as strings, a repeated key is refused, and so is text after the
  // object, though a newline is fine. Key order and unknown keys do not matter. A token without
  // the protected prefix is taken as it stands, while a protected one that cannot be opened counts
  // as no session.
  const std::vector<Case> cases = {
      {R"({"token":"t1"})", std::nullopt},
      {R"({"token":5,"email":"e"})", std::nullopt},
      {R"({"token":"t1","email":"e"}x)", std::nullopt},
      {R"({"token":"t1","token":"t2","email":"e"})", std::nullopt},
      {"{\"token\":\"t1\",\"email\":\"e\"}\n", "t1"},
      {R"({"email":"e","token":"t1","device":{"x":[1]}})", "t1"},
      {R"({"token":"protected:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","email":"e"})", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new app for each case gives it its own data directory. The file is written in a block of
    // its own so that the stream is closed, and its bytes are on disk, before the load reads them.
    TestApp app;
    { std::ofstream(app.data_dir / kTokenFileName, std::ios::binary) << c.text; }
    auto loaded = load_cloud_token(app.app);
    EXPECT_EQ(loaded ? std::optional<std::string>(loaded->token) : std::nullopt, c.token) << c.text;
    // What start-up found is what the page sees.
    TestApp restarted(app.data_dir);
    EXPECT_EQ(restarted.call("cloud_status", json::object()).value(),
              c.token ? R"({"signed_in":true,"email":"e"})" : R"({"signed_in":false,"email":null})")
        << c.text;
  }
  TestApp none;
  // Having no file is the normal signed-out state and not an error, and signing out without a
  // session succeeds as well.
  EXPECT_EQ(none.call("cloud_status", json::object()).value(), R"({"signed_in":false,"email":null})");
  EXPECT_EQ(none.call("cloud_logout", json::object()).value(), "null");
}

}  // namespace
}  // namespace tessaline::cloud
