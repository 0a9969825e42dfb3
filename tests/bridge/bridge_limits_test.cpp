// The bridge under hostile or careless peers: over-deep arguments, half-sent requests, bodies
// announced before the checks, injected event names and event streams nobody reads.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "test_support/bridge_process.hpp"

namespace tessaline::test {
namespace {

std::filesystem::path limits_dir(const std::string& label) {
  auto dir =
      std::filesystem::temp_directory_path() / ("tessaline-bridge-limits-" + label + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

std::string nested_list(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Sends `head` as it is (no body follows it) and reads the answer until the bridge closes.
HttpReply send_head_only(const BridgeProcess& bridge, const std::string& head) {
  int fd = bridge.connect_socket();
  if (fd < 0) return {};
  ::send(fd, head.data(), head.size(), 0);
  std::string raw;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return BridgeProcess::parse(raw);
}

// Opens an event stream and waits until the bridge has registered it.
int open_event_stream(const BridgeProcess& bridge, int receive_buffer = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(bridge.port()));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req =
      "GET /__events HTTP/1.1\r\nHost: " + bridge.host() + "\r\nX-Bridge-Token: " + bridge.token() + "\r\n\r\n";
  ::send(fd, req.data(), req.size(), 0);
  std::string got;
  char buf[256];
  while (got.find(": connected\n\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return fd;
}

class BridgeLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = limits_dir("shared");
    bridge_ = new BridgeProcess(dir_);
  }
  static void TearDownTestSuite() {
    delete bridge_;
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override { ASSERT_TRUE(bridge_->ready()); }
  void expect_alive() const {
    auto r = bridge_->call("POST", "/__ipc", R"({"cmd":"app_info","args":{}})");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.starts_with(R"({"ok":)")) << r.body;
  }
  static inline BridgeProcess* bridge_ = nullptr;
  static inline std::filesystem::path dir_;
};

TEST_F(BridgeLimits, OverDeepArgumentsAreRefusedBeforeAnyCopy) {
  struct Case {
    const char* what;
    std::string prefix;  // the text before the nested lists
    std::size_t levels;
    std::string suffix;
  };
  const std::string server =
      R"({"cmd":"add_server","args":{"name":"w","host":"h","port":22,"proxyType":"none","proxyHost":"",)"
      R"("proxyPort":0,"authType":"custom_pass","tunnels":[)";
  const std::vector<Case> cases = {
      {"any command, 262 KB of lists", R"({"cmd":"x","args":)", 131'250, "}"},
      {"inside the tunnels of add_server", server, 48'750, "]}}"},
  };
  for (const auto& c : cases) {
    auto r = bridge_->call("POST", "/__ipc", c.prefix + nested_list(c.levels) + c.suffix);
    EXPECT_EQ(r.status, 200) << c.what;
    // The arguments may nest 127 levels below the envelope; the bracket that goes one deeper is named.
    std::size_t open_before =
        std::count(c.prefix.begin(), c.prefix.end(), '[') + std::count(c.prefix.begin(), c.prefix.end(), '{');
    std::size_t column = c.prefix.size() + (128 - open_before) + 1;
    EXPECT_EQ(r.body, R"({"err":"recursion limit exceeded at line 1 column )" + std::to_string(column) + "\"}")
        << c.what;
    expect_alive();
  }
  // The test endpoints that read JSON bodies hold the same cap.
  for (const char* path : {"/__test/emit", "/__test/dialog"}) {
    auto r = bridge_->call("POST", path, R"({"event":"e","payload":)" + nested_list(131'250) + "}");
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_NE(r.body.find("recursion limit exceeded"), std::string::npos) << path << r.body;
  }
  expect_alive();
}

TEST_F(BridgeLimits, ChecksTheHeadBeforeReadingABody) {
  struct Case {
    const char* what;
    std::string token;
    std::string content_length;
    int status;
  };
  const std::vector<Case> cases = {
      {"wrong token, huge body announced", std::string(32, '0'), "1073741824", 403},
      {"wrong token, body within the limit announced", std::string(32, '0'), "8388608", 403},
      {"right token, huge body announced", bridge_->token(), "1073741824", 413},
      {"right token, body past the command limit", bridge_->token(), std::to_string(17 * 1024 * 1024), 413},
  };
  for (const auto& c : cases) {
    std::string head = "POST /__ipc HTTP/1.1\r\nHost: " + bridge_->host() + "\r\nX-Bridge-Token: " + c.token +
                       "\r\nContent-Length: " + c.content_length + "\r\n\r\n";
    EXPECT_EQ(send_head_only(*bridge_, head).status, c.status) << c.what;
  }
  expect_alive();
}

TEST_F(BridgeLimits, RefusesABodyLengthThatCouldBeReadTwoWays) {
  const std::string body = R"({"cmd":"app_info","args":{}})";
  const std::string length = std::to_string(body.size());
  struct Case {
    const char* what;
    std::string framing;
    int status;
  };
  const std::vector<Case> cases = {
      {"one plain length", "Content-Length: " + length, 200},
      {"blanks around the value", "Content-Length: \t " + length + " ", 200},
      {"the same length twice", "Content-Length: " + length + "\r\nContent-Length: " + length, 400},
      {"two lengths", "Content-Length: " + length + "\r\nContent-Length: 5", 400},
      {"trailing text", "Content-Length: " + length + "abc", 400},
      {"a plus sign", "Content-Length: +" + length, 400},
      {"a leading form feed", "Content-Length: \f" + length, 400},
      {"two numbers", "Content-Length: " + length + " 5", 400},
      {"a minus sign", "Content-Length: -1", 400},
      {"past any size", "Content-Length: 99999999999999999999999", 400},
      {"empty", "Content-Length:", 400},
      {"a transfer encoding beside the length", "Transfer-Encoding: chunked\r\nContent-Length: " + length, 400},
      {"a transfer encoding alone", "Transfer-Encoding: identity", 400},
  };
  for (const auto& c : cases) {
    std::string request = "POST /__ipc HTTP/1.1\r\nHost: " + bridge_->host() +
                          "\r\nX-Bridge-Token: " + bridge_->token() + "\r\n" + c.framing + "\r\n\r\n" + body;
    EXPECT_EQ(send_head_only(*bridge_, request).status, c.status) << c.what;
  }
  expect_alive();
}

TEST_F(BridgeLimits, RefusesEventNamesWithLineBreaks) {
  int fd = open_event_stream(*bridge_);
  ASSERT_GE(fd, 0);
  for (const char* name : {"a\nevent: injected", "a\rdata: x", "a\r\n\r\nevent: injected"}) {
    auto r = bridge_->call("POST", "/__test/emit", nlohmann::json{{"event", name}, {"payload", 1}}.dump());
    EXPECT_EQ(r.status, 400) << name;
    EXPECT_EQ(r.body, R"("event name must not hold a line break")");
  }
  ASSERT_EQ(bridge_->call("POST", "/__test/emit", R"({"event":"clean","payload":2})").status, 200);
  std::string got;
  char buf[4096];
  while (got.find("event: clean\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  EXPECT_EQ(got.find("injected"), std::string::npos) << got;
  EXPECT_EQ(got.find("data: 1"), std::string::npos) << got;
  EXPECT_NE(got.find("event: clean\ndata: 2\n\n"), std::string::npos) << got;
}

TEST_F(BridgeLimits, DropsAStreamThatFallsBehindAndKeepsTheOthers) {
  // The slow reader reads nothing after the stream opens; a small receive buffer keeps the
  // kernel from holding much on its behalf.
  int slow = open_event_stream(*bridge_, 4096);
  int normal = open_event_stream(*bridge_);
  ASSERT_GE(slow, 0);
  ASSERT_GE(normal, 0);
  // 80 MiB in all: well past what one stream may have waiting (64 MiB).
  constexpr int kEvents = 320;
  const std::string payload(256 * 1024, 'x');
  std::string normal_got;
  bool normal_ok = true;
  auto read_until = [&](const std::string& marker) {
    char buf[65536];
    while (normal_got.find(marker) == std::string::npos) {
      ssize_t n = ::recv(normal, buf, sizeof buf, 0);
      if (n <= 0) {
        normal_ok = false;
        return;
      }
      normal_got.append(buf, static_cast<std::size_t>(n));
    }
  };
  const std::string last = "event: big-" + std::to_string(kEvents - 1) + "\n";
  // The reading stream keeps up: each event is sent once it has seen the one before, so only the
  // stream that reads nothing can pass the queue's limit, however slow the machine.
  for (int i = 0; i < kEvents; ++i) {
    auto r = bridge_->call("POST", "/__test/emit",
                           nlohmann::json{{"event", "big-" + std::to_string(i)}, {"payload", payload}}.dump());
    ASSERT_EQ(r.status, 200) << i;
    read_until("event: big-" + std::to_string(i) + "\n");
    ASSERT_TRUE(normal_ok) << "the reading stream was cut at event " << i;
  }
  ASSERT_TRUE(normal_ok) << "the reading stream was cut";
  // The slow stream ends: what the kernel still holds for it, then the end of the stream. Read
  // with a wide window now, so that whatever the bridge still sends arrives quickly.
  int wide = 4 * 1024 * 1024;
  setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &wide, sizeof wide);
  std::string slow_got;
  char buf[65536];
  ssize_t n = -1;
  // (Heartbeats keep an open stream from ever timing out, so the last event ends the read too.)
  while (slow_got.find(last) == std::string::npos && (n = ::recv(slow, buf, sizeof buf, 0)) > 0)
    slow_got.append(buf, static_cast<std::size_t>(n));
  close(slow);
  EXPECT_EQ(n, 0) << "the slow stream was not closed";
  EXPECT_EQ(slow_got.find(last), std::string::npos);
  // The reading stream saw every event, in order, and still receives.
  std::size_t pos = 0;
  for (int i = 0; i < kEvents; ++i) {
    auto at = normal_got.find("event: big-" + std::to_string(i) + "\ndata: \"", pos);
    ASSERT_NE(at, std::string::npos) << i;
    pos = at + 1;
  }
  ASSERT_EQ(bridge_->call("POST", "/__test/emit", R"({"event":"after","payload":0})").status, 200);
  read_until("event: after\ndata: 0\n\n");
  EXPECT_TRUE(normal_ok);
  close(normal);
}

// One line of /proc/<pid>/status ("VmHWM:", "VmRSS:"), in bytes.
std::uint64_t memory_of(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}

// Streams that all fall behind on the same events hold those events once between them, not once
// each: fifty streams that read nothing cost about what one costs.
TEST(BridgeStreams, IdleStreamsShareWhatTheyHoldBack) {
  auto dir = limits_dir("idle-streams");
  BridgeProcess bridge(dir);
  ASSERT_TRUE(bridge.ready());
  constexpr int kIdle = 50;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    int fd = open_event_stream(bridge, 4096);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  int reader = open_event_stream(bridge);
  ASSERT_GE(reader, 0);
  const std::uint64_t before = memory_of(bridge.pid(), "VmHWM:");
  ASSERT_GT(before, 0u);
  // 24 MiB in all, below what one stream may hold back, sent as fast as a reading stream takes it.
  constexpr int kEvents = 96;
  const std::string payload(256 * 1024, 'x');
  std::string got;
  char buf[65536];
  for (int i = 0; i < kEvents; ++i) {
    ASSERT_EQ(bridge
                  .call("POST", "/__test/emit",
                        nlohmann::json{{"event", "big-" + std::to_string(i)}, {"payload", payload}}.dump())
                  .status,
              200);
    const std::string marker = "event: big-" + std::to_string(i) + "\n";
    while (got.find(marker) == std::string::npos) {
      ssize_t n = ::recv(reader, buf, sizeof buf, 0);
      ASSERT_GT(n, 0) << "the reading stream was cut at event " << i;
      got.append(buf, static_cast<std::size_t>(n));
    }
    got.erase(0, got.size() > 64 ? got.size() - 64 : 0);
  }
  const std::uint64_t peak = memory_of(bridge.pid(), "VmHWM:");
  // Copies per stream would take some fifty times the 24 MiB.
  EXPECT_LT(peak - before, 256ull << 20) << "peak " << (peak >> 20) << " MiB, before " << (before >> 20) << " MiB";
  for (int fd : idle) close(fd);
  close(reader);
  auto r = bridge.call("POST", "/__ipc", R"({"cmd":"app_info","args":{}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(bridge.stop(), 0);
  std::filesystem::remove_all(dir);
}

TEST(BridgeConnections, HalfSentRequestsDoNotLockOutALaterCall) {
  // Few descriptors, so that before long the half-sent requests would hold all of them.
  auto dir = limits_dir("half-sent");
  BridgeProcess bridge(dir, {}, 128);
  ASSERT_TRUE(bridge.ready());
  constexpr int kHalfSent = 200;
  std::vector<int> held;
  for (int i = 0; i < kHalfSent; ++i) {
    int fd = bridge.connect_socket();
    ASSERT_GE(fd, 0) << i;
    std::string part = "GET / HTTP/1.1\r\nHost: 127";
    ::send(fd, part.data(), part.size(), 0);
    held.push_back(fd);
  }
  auto r = bridge.call("POST", "/__ipc", R"({"cmd":"app_info","args":{}})");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.starts_with(R"({"ok":)")) << r.body;
  for (int fd : held) close(fd);
  EXPECT_EQ(bridge.stop(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::test
