#include <gtest/gtest.h>

#include "docker/docker_log_streams.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::test {
namespace {

using docker::flush_docker_logs;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The texts the flushes emitted under the event name, in order.
std::vector<std::string> emitted(TestApp& app, const std::string& event) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : app.events.snapshot()) {
    if (name == event) out.push_back(Json::parse(payload).get<std::string>());
  }
  return out;
}

TEST(DockerLogFlush, SplitCharactersWaitAndInvalidBytesEndAFlush) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string pending;
    bool final_flush;
    std::vector<std::string> events;
    std::string kept;
  };
  const Case cases[] = {
      {"", false, {}, ""},
      {"line one\nline two\n", false, {"line one\nline two\n"}, ""},
      // The first two bytes of a three-byte character wait for the third.
      {"price \xE2\x82", false, {"price "}, "\xE2\x82"},
      {"\xE2\x82", false, {}, "\xE2\x82"},
      {"\xF0\x9F", false, {}, "\xF0\x9F"},
      // An invalid byte ends the flush; the text after it waits for the next one.
      {"ab\xFF"
       "cd",
       false,
       {"ab" + r},
       "cd"},
      {"\xFF\xFE", false, {r}, "\xFE"},
      // The last flush decodes everything.
      {"tail \xE2\x82", true, {"tail " + r}, ""},
      {"ab\xFF"
       "cd",
       true,
       {"ab" + r + "cd"},
       ""},
  };
  for (const auto& c : cases) {
    TestApp app;
    auto pending = bytes(c.pending);
    flush_docker_logs(app.app, "docker-logs-s", pending, c.final_flush);
    EXPECT_EQ(emitted(app, "docker-logs-s"), c.events) << c.pending;
    EXPECT_EQ(std::string(pending.begin(), pending.end()), c.kept) << c.pending;
  }
}

TEST(DockerLogFlush, ASplitCharacterArrivesWholeAcrossFlushes) {
  TestApp app;
  auto pending = bytes("caf\xC3");
  flush_docker_logs(app.app, "docker-logs-s", pending, false);
  pending.push_back(0xA9);
  pending.push_back('\n');
  flush_docker_logs(app.app, "docker-logs-s", pending, false);
  EXPECT_EQ(emitted(app, "docker-logs-s"), (std::vector<std::string>{"caf", "\xC3\xA9\n"}));
}

TEST(DockerLogFlush, BinaryOutputDoesNotPileUp) {
  // Output that is not text at all: a flush at the size threshold drains it whole (but a cut
  // character at the end), so the pending bytes never grow past one threshold and one read.
  TestApp app;
  std::vector<std::uint8_t> pending(docker::kDockerLogFlushBytes, 0xFF);
  pending.push_back(0xE2);
  flush_docker_logs(app.app, "docker-logs-s", pending, false);
  EXPECT_EQ(pending, (std::vector<std::uint8_t>{0xE2}));
  auto events = emitted(app, "docker-logs-s");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].size(), 3 * docker::kDockerLogFlushBytes);
}

}  // namespace
}  // namespace tessaline::test
