// A terminal through the bridge, against the loopback sshd: what the page sees.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "lib/base64.hpp"
#include "test_support/bridge_process.hpp"
#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The event stream of the bridge, read frame by frame.
class EventStream {
 public:
  // Sends the request by hand and returns only once the ": connected" greeting has arrived, so the
  // stream is open before a test sets off the events it waits for. If the connection ends first,
  // the loop ends too, and next() then finds nothing.
  explicit EventStream(const BridgeProcess& bridge) : fd_(bridge.connect_socket()) {
    std::string req =
        "GET /__events HTTP/1.1\r\nHost: " + bridge.host() + "\r\nX-Bridge-Token: " + bridge.token() + "\r\n\r\n";
    ::send(fd_, req.data(), req.size(), 0);
    while (raw_.find(": connected") == std::string::npos && read_more()) {
    }
  }
  // Closing the socket is how the page goes away; the flood test depends on it.
  ~EventStream() { ::close(fd_); }

  // The next event whose name passes `match`; earlier ones are kept in `seen`.
  std::optional<std::pair<std::string, json>> next(const std::function<bool(const std::string&)>& match,
                                                   std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Frames already buffered are used up before the socket is read again. Each one goes into
      // `seen` before `match` runs, so a matcher may look at seen.back() for the payload of the
      // event it is asked about.
      while (auto frame = take_frame()) {
        seen.push_back(*frame);
        if (match(frame->first)) return frame;
      }
      // Gives up when the time is over or the stream has ended. The clock is looked at only
      // between reads.
      if (std::chrono::steady_clock::now() > deadline || !read_more()) return std::nullopt;
    }
  }
  std::vector<std::pair<std::string, json>> seen;

 private:
  // False means closed (0) as well as failed (below 0). A read may end in the middle of a frame;
  // the rest is appended by a later one.
  bool read_more() {
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    raw_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  std::optional<std::pair<std::string, json>> take_frame() {
    for (;;) {
      auto end = raw_.find("\n\n", pos_);
      // The frame isn't complete yet. pos_ stays where it is, so the next call searches again from
      // the same start.
      if (end == std::string::npos) return std::nullopt;
      std::string frame = raw_.substr(pos_, end - pos_);
      pos_ = end + 2;
      // Skips the response headers and greeting at the start of the buffer, and comment frames,
      // none of which carry an event.
      if (!frame.starts_with("event: ")) continue;
      auto nl = frame.find('\n');
      // "event: " is 7 characters and "data: " is 6. From "event: x" and "data: {}" on two lines
      // come the name "x" and an empty object. The payload is taken to be one data line.
      std::string name = frame.substr(7, nl - 7);
      std::string data = frame.substr(frame.find("data: ") + 6);
      return std::pair{name, json::parse(data)};
    }
  }
  int fd_;
  std::string raw_;
  // Start of the first frame not yet taken; raw_ itself is never shortened.
  std::size_t pos_ = 0;
};

std::string decode(const std::string& b64) {
  auto bytes = decode_base64(b64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

TEST(TerminalThroughTheBridge, EchoesHelloAndClosesAfterExit) {
  SshdServer server;
  auto dir = make_temp_dir("bridge-term");
  BridgeProcess bridge(dir);
  ASSERT_TRUE(bridge.ready());
  // Opened before the connection is started, so the fingerprint prompt can't be missed.
  EventStream events(bridge);
  const std::string sid = "session-bt";
  const std::string tid = sid + "-term-1";
  json quick{
      {"host", "127.0.0.1"}, {"port", server.port()}, {"username", server.user()}, {"password", server.password()}};
  auto started = invoke(bridge, "initiate_connection", {{"sessionId", sid}, {"serverId", 0}, {"quickAuth", quick}});
  ASSERT_TRUE(started.dump().find("null") != std::string::npos) << started.dump();
  auto prompt = events.next([&](const std::string& n) { return n == "fingerprint-prompt-" + sid; });
  ASSERT_TRUE(prompt);
  // The connection goes on only after this answer, which must carry the nonce from the prompt.
  invoke(bridge, "verify_fingerprint_response", {{"nonce", prompt->second["nonce"]}, {"accepted", true}});
  ASSERT_TRUE(events.next([&](const std::string& n) { return n == "connection-success-" + sid; }));

  auto opened = invoke(bridge, "open_terminal", {{"sessionId", sid}, {"terminalId", tid}, {"cols", 80}, {"rows", 24}});
  ASSERT_EQ(opened.dump().find("error"), std::string::npos) << opened.dump();
  // The shell joins he''llo into "hello", while the terminal's echo of the typed line keeps the
  // quotes. Finding "hello" in the output therefore shows that the command ran, not just that the
  // input was echoed.
  std::string line = "echo he''llo; exit\n";
  invoke(bridge, "write_terminal_data",
         {{"terminalId", tid}, {"data", std::vector<std::uint8_t>(line.begin(), line.end())}});

  std::string output;
  auto closed = events.next([&](const std::string& n) {
    // Output doesn't end the wait, but next() has stored it in `seen`, from where the loop below
    // joins the pieces in order of arrival.
    if (n == "terminal-output-" + tid) return false;
    return n == "terminal-closed-" + tid;
  });
  for (const auto& [name, payload] : events.seen) {
    if (name == "terminal-output-" + tid) {
      ASSERT_TRUE(payload.is_string());  // a bare JSON string of Base64
      output += decode(payload.get<std::string>());
    }
  }
  // Checked after the output is collected, so a failure can print it.
  ASSERT_TRUE(closed) << output;
  EXPECT_EQ(closed->second, json::object());
  EXPECT_NE(output.find("hello"), std::string::npos) << output;

  auto gone = invoke(bridge, "disconnect_session", {{"sessionId", sid}});
  auto disconnected = events.next([&](const std::string& n) { return n == "session-disconnected-" + sid; });
  ASSERT_TRUE(disconnected);
  EXPECT_EQ(disconnected->second, json({{"reason", "User disconnected"}, {"user_initiated", true}}));
  bridge.stop();
  // With an error code, a failed clean-up doesn't throw and so doesn't fail the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Output waits for the page's acknowledgements only while a page listens: once the last event
// stream closes, a flood nobody acknowledged runs to its end instead of holding the shell.
TEST(TerminalThroughTheBridge, AFloodNobodyAcknowledgesRunsOnOnceTheEventStreamCloses) {
  SshdServer server;
  auto dir = make_temp_dir("bridge-flood");
  BridgeProcess bridge(dir);
  ASSERT_TRUE(bridge.ready());
  // Held in an optional so that the test can close the stream halfway through with reset().
  std::optional<EventStream> events(std::in_place, bridge);
  const std::string sid = "session-bf";
  const std::string tid = sid + "-term-1";
  json quick{
      {"host", "127.0.0.1"}, {"port", server.port()}, {"username", server.user()}, {"password", server.password()}};
  invoke(bridge, "initiate_connection", {{"sessionId", sid}, {"serverId", 0}, {"quickAuth", quick}});
  auto prompt = events->next([&](const std::string& n) { return n == "fingerprint-prompt-" + sid; });
  ASSERT_TRUE(prompt);
  invoke(bridge, "verify_fingerprint_response", {{"nonce", prompt->second["nonce"]}, {"accepted", true}});
  ASSERT_TRUE(events->next([&](const std::string& n) { return n == "connection-success-" + sid; }));
  invoke(bridge, "open_terminal", {{"sessionId", sid}, {"terminalId", tid}, {"cols", 80}, {"rows", 24}});

  // Far more than the page may leave unacknowledged, then a mark the shell leaves when it is done.
  const std::filesystem::path mark = "/tmp/tessaline-flood-" + std::to_string(::getpid()) + ".done";
  // The process id keeps parallel runs apart, but a file left under the same name would end the
  // wait below at once.
  std::filesystem::remove(mark);
  // The shell runs touch only after the pipeline has written all 40,000,000 bytes, so the mark
  // can't appear while output is held back.
  std::string line = "head -c 40000000 /dev/zero | tr '\\0' y; touch " + mark.string() + "\n";
  invoke(bridge, "write_terminal_data",
         {{"terminalId", tid}, {"data", std::vector<std::uint8_t>(line.begin(), line.end())}});
  std::size_t received = 0;
  // Counts decoded bytes and stops past 524,288, a small part of the flood, so most of it is still
  // to come when the stream closes. The test never sends an acknowledgement.
  ASSERT_TRUE(events->next([&](const std::string& n) {
    if (n == "terminal-output-" + tid) received += decode(events->seen.back().second.get<std::string>()).size();
    return received > 512 * 1024;
  })) << "the flood never reached the page";
  events.reset();
  bool done = false;
  // Waits up to 600 times 100 ms, about a minute, and stops as soon as the mark exists.
  for (int i = 0; i < 600 && !done; ++i) {
    done = std::filesystem::exists(mark);
    if (!done) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(done) << "the shell still waits for a page that has gone";
  std::filesystem::remove(mark);
  invoke(bridge, "disconnect_session", {{"sessionId", sid}});
  bridge.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tessaline::test
