// The real window's road for events under a flood: a backlog reaches the page whole and in order,
// in calls of bounded size, and a command the page sends meanwhile is answered before the backlog
// has gone through.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/gtk/window_shell.hpp"
#include "test_support/window_test_app.hpp"

namespace tessaline::platform {
namespace {

constexpr int kEvents = 40;
constexpr std::size_t kPayloadBytes = 300 * 1024;
// The page's share of one call: the pump's bound and one event beyond it, with the frame around.
constexpr std::size_t kMaxCallBytes = 1024 * 1024 + kPayloadBytes + 4096;

// Page side: counts each call's text and the flood's events, and at the first flood event asks
// the back end for app_info, noting how many calls had come when the answer did.
constexpr const char* kWatchBatches = R"JS(
  const seen = { calls: [], events: [], answeredAfterCalls: -1 };
  window.__pumpSeen = seen;
  const deliver = window.__TESSALINE_EVENTS__;
  window.__TESSALINE_EVENTS__ = (batch) => {
    const flood = JSON.parse(batch).filter((item) => item.event === 'window-test-flood');
    if (flood.length > 0) seen.calls.push(batch.length);
    for (const item of flood) {
      if (seen.events.length === 0) {
        window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({ cmd: 'app_info', args: {} }))
          .then(() => { seen.answeredAfterCalls = seen.calls.length; });
      }
      seen.events.push(item.payload.n);
    }
    deliver(batch);
  };
  return true;
)JS";

constexpr const char* kWaitForFlood = R"JS(
  for (let i = 0; i < 600; i++) {
    const seen = window.__pumpSeen;
    if (seen.events.length >= 40 && seen.answeredAfterCalls >= 0) return JSON.stringify(seen);
    await new Promise((r) => setTimeout(r, 100));
  }
  return JSON.stringify(window.__pumpSeen);
)JS";

TEST(EventPump, AFloodGoesInBoundedCallsWithCommandsAnsweredBetween) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (the suite runs under xvfb-run)";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto dir = std::filesystem::temp_directory_path() / ("tessaline-pump-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  WindowTestApp t(dir);
  WindowShell* shell_ptr = nullptr;
  std::string seen_text;
  bool timed_out = false;
  WindowShellOptions opts{dir, [&] {
                            shell_ptr->call_page_function(kWatchBatches, [&](std::expected<std::string, std::string>) {
                              // All at once, from another thread, as a flooding terminal's events come.
                              std::thread([&] {
                                const std::string filler(kPayloadBytes, 'x');
                                for (int i = 0; i < kEvents; ++i) {
                                  t.app.emit("window-test-flood", nlohmann::json{{"n", i}, {"filler", filler}}.dump());
                                }
                              }).join();
                              shell_ptr->call_page_function(kWaitForFlood,
                                                            [&](std::expected<std::string, std::string> r) {
                                                              seen_text = r ? *r : "ERROR: " + r.error();
                                                              shell_ptr->quit();
                                                            });
                            });
                          }};
  WindowShell shell(t.app, t.ctx, t.pump, tessaline::command_table(), opts);
  shell_ptr = &shell;
  g_timeout_add_seconds(
      90,
      +[](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  shell.run();
  ASSERT_FALSE(timed_out);
  auto seen = nlohmann::json::parse(nlohmann::json::parse(seen_text).get<std::string>());
  std::vector<int> order;
  for (const auto& n : seen["events"]) order.push_back(n.get<int>());
  std::vector<int> expected(kEvents);
  for (int i = 0; i < kEvents; ++i) expected[i] = i;
  EXPECT_EQ(order, expected) << "events lost or reordered";
  std::size_t largest = 0;
  for (const auto& c : seen["calls"]) largest = std::max(largest, c.get<std::size_t>());
  EXPECT_LE(largest, kMaxCallBytes);
  EXPECT_GT(seen["calls"].size(), 1u);
  // The command went out with the first call and was answered while the rest still waited.
  EXPECT_LT(seen["answeredAfterCalls"].get<std::size_t>(), seen["calls"].size()) << seen_text.substr(0, 300);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::platform
