/*
 * Drives a real bridge process over loopback HTTP and checks who is let in, what is served and how
 * events are delivered. The fixture starts one process for the whole suite, so recorded dialogs
 * and other state carry over from test to test; the tests of start, stop and folder modes run
 * processes of their own. Ordinary requests go through call, which gets past the token and Host
 * checks, while request sends just the headers it is given. Event tests write their request to a
 * raw socket, wait for ": connected", and only then cause the events they look for.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "lib/version.hpp"
#include "test_support/bridge_process.hpp"
#include "test_support/umask_guard.hpp"

namespace tessaline::test {
namespace {

class Bridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the name keeps test programs that run side by side out of each other's
    // data.
    dir_ = std::filesystem::temp_directory_path() / ("tessaline-bridge-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    bridge_ = new BridgeProcess(dir_);
  }
  static void TearDownTestSuite() {
    // The bridge object goes before its folder; the other way round, the files would vanish while
    // the process may still use them.
    delete bridge_;
    std::filesystem::remove_all(dir_);
  }
  static inline BridgeProcess* bridge_ = nullptr;
  static inline std::filesystem::path dir_;
};

TEST_F(Bridge, CommandsAnswerWithTheToken) {
  ASSERT_TRUE(bridge_->ready());
  auto r = bridge_->call("POST", "/__ipc", R"({"cmd":"app_info","args":{}})");
  EXPECT_EQ(r.status, 200);
  auto j = nlohmann::json::parse(r.body);
  EXPECT_EQ(j["ok"]["version"], TESSALINE_VERSION);
  r = bridge_->call("POST", "/__ipc", R"({"cmd":"no_such_command","args":{}})");
  // A command that fails answers with "err" where one that succeeds has "ok".
  EXPECT_EQ(r.body, R"({"err":"Command no_such_command not found"})");
  // Without this header a browser does not let a page of another origin read the answer.
  EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
}

TEST_F(Bridge, RefusesMissingOrWrongTokenForeignOriginAndHost) {
  const std::string body = R"({"cmd":"app_info","args":{}})";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // Each case has one thing wrong and the rest right, so the 403 can be put down to that one
  // thing. The short token is a true prefix of the real one, which a comparison over the shorter
  // length would accept. The origin with port 1 and the name localhost show that the address has
  // to match as text, port included.
  std::vector<Case> cases = {
      {"no token", {{"Host", bridge_->host()}}},
      {"wrong token", {{"Host", bridge_->host()}, {"X-Bridge-Token", std::string(32, '0')}}},
      {"short token", {{"Host", bridge_->host()}, {"X-Bridge-Token", bridge_->token().substr(0, 8)}}},
      {"foreign origin",
       {{"Host", bridge_->host()}, {"X-Bridge-Token", bridge_->token()}, {"Origin", "http://evil.example"}}},
      {"origin on another port",
       {{"Host", bridge_->host()}, {"X-Bridge-Token", bridge_->token()}, {"Origin", "http://127.0.0.1:1"}}},
      {"foreign host", {{"Host", "evil.example"}, {"X-Bridge-Token", bridge_->token()}}},
      {"localhost host",
       {{"Host", "localhost:" + std::to_string(bridge_->port())}, {"X-Bridge-Token", bridge_->token()}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bridge_->request("POST", "/__ipc", body, c.headers).status, 403) << c.what;
    EXPECT_EQ(bridge_->request("GET", "/__test/commands", "", c.headers).status, 403) << c.what;
  }
  // A checked header that comes twice is refused, whichever copy is the right one.
  const auto host = std::pair<std::string, std::string>{"Host", bridge_->host()};
  const auto token = std::pair<std::string, std::string>{"X-Bridge-Token", bridge_->token()};
  const auto origin = std::pair<std::string, std::string>{"Origin", "http://" + bridge_->host()};
  // In three of these the right copy comes last, so a check that looks at the last copy alone
  // would let them through. Two equal copies are refused as well. The status is 400 here, not the
  // 403 of a wrong value.
  std::vector<Case> repeated = {
      {"host twice", {{"Host", "evil.example"}, host, token}},
      {"the same host twice", {host, host, token}},
      {"token twice", {host, {"X-Bridge-Token", std::string(32, '0')}, token}},
      {"origin twice", {host, token, {"Origin", "http://evil.example"}, origin}},
  };
  for (const auto& c : repeated) {
    EXPECT_EQ(bridge_->request("POST", "/__ipc", body, c.headers).status, 400) << c.what;
    EXPECT_EQ(bridge_->request("GET", "/", "", c.headers).status, 400) << c.what;
  }
  // The counterpart to the cases above: the same three headers, once each, are accepted, so it was
  // the repetition that was refused.
  EXPECT_EQ(bridge_->request("POST", "/__ipc", body, {host, token, origin}).status, 200);
  // The page itself needs no token, but the Host check still holds.
  EXPECT_EQ(bridge_->request("GET", "/", "", {{"Host", bridge_->host()}}).status, 200);
  EXPECT_EQ(bridge_->request("GET", "/", "", {{"Host", "evil.example"}}).status, 403);
}

TEST_F(Bridge, ServesTheEntryPageWithItsPolicy) {
  // A path that names no file still gets the entry page, because the routes are resolved by the
  // page itself.
  auto r = bridge_->call("GET", "/any/client/route");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers["content-type"], "text/html");
  EXPECT_NE(r.headers["content-security-policy"].find("frame-src 'none'"), std::string::npos);
  EXPECT_NE(r.body.find("id=\"root\""), std::string::npos);
}

TEST_F(Bridge, ListsTheRegisteredCommandsSorted) {
  auto r = bridge_->call("GET", "/__test/commands");
  ASSERT_EQ(r.status, 200);
  auto names = nlohmann::json::parse(r.body).get<std::vector<std::string>>();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "app_info"), names.end());
}

TEST_F(Bridge, EventsArriveInEmissionOrder) {
  int fd = bridge_->connect_socket();
  ASSERT_GE(fd, 0);
  // The answer to this request does not end, so the test writes it by hand and reads from the
  // socket piece by piece.
  std::string req =
      "GET /__events HTTP/1.1\r\nHost: " + bridge_->host() + "\r\nX-Bridge-Token: " + bridge_->token() + "\r\n\r\n";
  ::send(fd, req.data(), req.size(), 0);
  std::string got;
  char buf[4096];
  // Wait for the stream to open before emitting.
  while (got.find(": connected") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    // One read may end in the middle of a frame, so the pieces are gathered and the search runs
    // over all the text so far.
    got.append(buf, static_cast<std::size_t>(n));
  }
  // Each event waits for the 200 of the one before it, which fixes the order of emission that the
  // stream is compared with.
  for (int i = 0; i < 20; ++i) {
    auto r =
        bridge_->call("POST", "/__test/emit",
                      nlohmann::json{{"event", "test-event-" + std::to_string(i)}, {"payload", {{"n", i}}}}.dump());
    ASSERT_EQ(r.status, 200);
  }
  std::string expected_tail = "event: test-event-19\ndata: {\"n\":19}\n\n";
  while (got.find(expected_tail) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  std::size_t pos = 0;
  for (int i = 0; i < 20; ++i) {
    std::string frame = "event: test-event-" + std::to_string(i) + "\ndata: {\"n\":" + std::to_string(i) + "}\n\n";
    // The search starts behind the frame found last, so event 5 is found only if it came after
    // event 4. The line break after the number keeps test-event-1 from matching test-event-10.
    auto at = got.find(frame, pos);
    ASSERT_NE(at, std::string::npos) << i;
    pos = at + frame.size();
  }
}

TEST(BridgeProcessLife, MakesItsDataFolderPrivateWhateverTheUmask) {
  auto base = std::filesystem::temp_directory_path() / ("tessaline-bridge-modes-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  // Has to be in place before the process starts. With a umask of 0 nothing is masked out of a new
  // folder's mode, so the 0700 expected below must be the bridge's own doing. Neither share nor
  // data exists yet, and both are checked.
  UmaskGuard open_umask(0);  // the bridge inherits it
  auto dir = base / "share" / "data";
  {
    BridgeProcess b(dir);
    ASSERT_TRUE(b.ready());
  }
  EXPECT_EQ(mode_of(base / "share"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  // Opens the existing folder to everyone between two runs, so the second start meets a folder
  // that it did not just create.
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  {
    BridgeProcess b(dir);
    ASSERT_TRUE(b.ready());
  }
  EXPECT_EQ(mode_of(dir), 0700u) << "a data folder of ours left open is narrowed";
  std::filesystem::remove_all(base);
}

TEST(BridgeProcessLife, ExitsCleanlyOnSigterm) {
  auto dir = std::filesystem::temp_directory_path() / ("tessaline-bridge-term-" + std::to_string(::getpid()));
  BridgeProcess b(dir);
  ASSERT_TRUE(b.ready());
  // Stopped by hand, because the object lives to the end of the test and the folder is removed
  // before that.
  EXPECT_EQ(b.stop(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::test

namespace tessaline::test {
namespace {

// Reads the event stream until `frame` has arrived.
bool read_until(int fd, std::string& got, const std::string& frame) {
  char buf[4096];
  // Text gathered earlier is searched before anything is read, so a frame that arrived along with
  // the previous one is found without waiting. The result is false once the stream ends or a read
  // fails.
  while (got.find(frame) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

TEST_F(Bridge, RaisesTheWindowFileDropForPageTests) {
  int fd = bridge_->connect_socket();
  ASSERT_GE(fd, 0);
  std::string req =
      "GET /__events HTTP/1.1\r\nHost: " + bridge_->host() + "\r\nX-Bridge-Token: " + bridge_->token() + "\r\n\r\n";
  ::send(fd, req.data(), req.size(), 0);
  std::string got;
  ASSERT_TRUE(read_until(fd, got, ": connected"));
  auto r = bridge_->call("POST", "/__test/drop", R"({"paths":["/tmp/a b.txt","/tmp/c"],"x":120,"y":48.5})");
  EXPECT_EQ(r.status, 200) << r.body;
  // A drop without files raises nothing; the next frame is the second drop's.
  EXPECT_EQ(bridge_->call("POST", "/__test/drop", R"({"paths":[],"x":1,"y":2})").status, 200);
  EXPECT_EQ(bridge_->call("POST", "/__test/drop", R"({"paths":["/x"],"x":3,"y":4})").status, 200);
  // In turn: paths that are not a list, a missing y, a body that is no object, and text that is
  // not JSON.
  for (const char* bad : {R"({"paths":"/x","x":1,"y":2})", R"({"paths":["/x"],"x":1})", R"([1])", "not json"}) {
    EXPECT_EQ(bridge_->call("POST", "/__test/drop", bad).status, 400) << bad;
  }
  ASSERT_TRUE(read_until(fd, got, "data: {\"paths\":[\"/x\"]"));
  close(fd);
  // Both frames stand back to back in one string, so an event raised by the drop without files
  // would come between them and break the match. Whole numbers come out as floating point: 120 is
  // sent and 120.0 arrives.
  const std::string first =
      "event: window-file-drop\ndata: {\"paths\":[\"/tmp/a "
      "b.txt\",\"/tmp/c\"],\"position\":{\"x\":120.0,\"y\":48.5}}\n\n"
      "event: window-file-drop\ndata: {\"paths\":[\"/x\"],\"position\":{\"x\":3.0,\"y\":4.0}}\n\n";
  EXPECT_NE(got.find(first), std::string::npos) << got;
}

TEST_F(Bridge, FolderPickersGoThroughTheScriptedDialog) {
  // The answers are queued and used up in order: the first dialog gets /srv/data, the second null.
  // A null answer comes back as a successful null, not as an error.
  ASSERT_EQ(bridge_->call("POST", "/__test/dialog", R"({"answer":"/srv/data"})").status, 200);
  ASSERT_EQ(bridge_->call("POST", "/__test/dialog", R"({"answer":null})").status, 200);
  EXPECT_EQ(bridge_->call("POST", "/__ipc", R"({"cmd":"select_local_folder","args":{}})").body,
            R"({"ok":"/srv/data"})");
  EXPECT_EQ(bridge_->call("POST", "/__ipc", R"({"cmd":"pick_local_directory","args":{}})").body, R"({"ok":null})");
  auto dialogs = nlohmann::json::parse(bridge_->call("GET", "/__test/dialogs").body);
  // The list may already hold dialogs from earlier tests on the shared bridge, so the checks count
  // from its end.
  ASSERT_GE(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[dialogs.size() - 2]["title"], "Choose Local Directory");
  EXPECT_EQ(dialogs[dialogs.size() - 1]["title"], "");
  EXPECT_EQ(dialogs[dialogs.size() - 1]["kind"], "folder");
}

}  // namespace
}  // namespace tessaline::test
