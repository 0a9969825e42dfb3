// Sessions that connect and disconnect again and again, as the page's automatic reconnect does,
// leave no descriptor behind.
#include <gtest/gtest.h>

#include "test_support/terminal_support.hpp"
#include "test_support/waits.hpp"

namespace tessaline::test {
namespace {

TEST(SessionDescriptors, FiftyConnectsAndDisconnectsHoldNoSocket) {
  constexpr int kCycles = 50;
  SshdServer server;
  TestApp app;
  const std::string session = "sess-cycles";
  auto cycle = [&] {
    if (!connect_quick(app, server, session)) return false;
    return app.call("disconnect_session", Json{{"sessionId", session}}).has_value();
  };
  ASSERT_TRUE(cycle());  // the runtime's own descriptors are open from here on
  const std::size_t before = open_descriptors();
  for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
  // A connection's owner may still be winding down just after the last answer.
  EXPECT_TRUE(wait_until([&] { return open_descriptors() <= before + 2; }, std::chrono::seconds(20)))
      << "descriptors before: " << before << ", now: " << open_descriptors();
}

}  // namespace
}  // namespace tessaline::test
