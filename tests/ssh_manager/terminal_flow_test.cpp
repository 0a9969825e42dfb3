// Terminal output waits for the page: a flood goes no further ahead of the page's
// acknowledgements than the hold allows, and arrives whole and in order; keystrokes and the
// session's other terminals go on meanwhile; a page that goes lets the terminal run.
#include <map>
#include <thread>

#include "ssh_manager/terminal_output_holds.hpp"
#include "ssh_manager/terminal_reader.hpp"
#include "test_support/terminal_support.hpp"
#include "test_support/waits.hpp"

namespace tessaline::test {
namespace {

using ssh::kTerminalUnackedLimit;
using ssh::TerminalOutputHolds;

TEST(TerminalOutputHolds, HoldOnlyForTheListeningPageThatOwnsTheTerminal) {
  TerminalOutputHolds holds;
  int wakes = 0;
  int old_wakes = 0;
  auto wake = [&] { ++wakes; };
  holds.page_changed(true);
  auto hold = holds.add("t", wake);
  wakes = 0;

  holds.count_sent(*hold, kTerminalUnackedLimit - 1);
  EXPECT_FALSE(holds.holding(*hold));
  holds.count_sent(*hold, 1);
  EXPECT_TRUE(holds.holding(*hold));
  holds.acknowledge("another", kTerminalUnackedLimit);
  EXPECT_TRUE(holds.holding(*hold)) << "another terminal's acknowledgement";
  holds.acknowledge("t", 1);
  EXPECT_FALSE(holds.holding(*hold));
  EXPECT_EQ(wakes, 1) << "a release wakes the reader";
  holds.acknowledge("t", 10 * kTerminalUnackedLimit);  // more than was sent counts as all of it
  holds.count_sent(*hold, kTerminalUnackedLimit);
  EXPECT_TRUE(holds.holding(*hold));

  // A new page: the hold of the one before is let go, whatever it counted ...
  holds.page_changed(true);
  EXPECT_EQ(wakes, 2);
  EXPECT_FALSE(holds.holding(*hold));
  holds.count_sent(*hold, kTerminalUnackedLimit);
  EXPECT_FALSE(holds.holding(*hold));
  // ... until the new page acknowledges: it owns the terminal from there, counting afresh.
  holds.acknowledge("t", 0);
  EXPECT_FALSE(holds.holding(*hold));
  holds.count_sent(*hold, kTerminalUnackedLimit);
  EXPECT_TRUE(holds.holding(*hold));

  // No page hears events: nothing holds.
  holds.page_changed(false);
  EXPECT_FALSE(holds.holding(*hold));
  holds.acknowledge("t", 0);
  holds.count_sent(*hold, 2 * kTerminalUnackedLimit);
  EXPECT_FALSE(holds.holding(*hold));

  // A second reader under the same id: the first no longer hears acknowledgements and is let go;
  // its end does not unregister the second.
  holds.page_changed(true);
  auto old = holds.add("u", [&] { ++old_wakes; });
  holds.count_sent(*old, kTerminalUnackedLimit);
  EXPECT_TRUE(holds.holding(*old));
  auto second = holds.add("u", wake);
  EXPECT_EQ(old_wakes, 1);
  EXPECT_FALSE(holds.holding(*old));
  holds.remove("u", old);
  holds.count_sent(*second, kTerminalUnackedLimit);
  EXPECT_TRUE(holds.holding(*second));
  holds.acknowledge("u", kTerminalUnackedLimit);
  EXPECT_FALSE(holds.holding(*second));
}

// How far the emitted output may run ahead of the acknowledgements: the hold, the batch that
// crossed it and one read still under way when it did.
constexpr std::size_t kHeldSlack = 2 * (ssh::kTerminalFlushBytes + 1);

class TerminalFlow : public ::testing::Test {
 public:
  static void SetUpTestSuite() { server_ = new SshdServer(); }
  static void TearDownTestSuite() { delete server_; }

  void SetUp() override { holds()->page_changed(true); }

  std::shared_ptr<TerminalOutputHolds> holds() { return app.app.state<TerminalOutputHolds>(); }

  void open(const std::string& session, const std::string& terminal, bool connect = true) {
    if (connect) {
      ASSERT_TRUE(connect_quick(app, *server_, session));
    }
    auto r =
        app.call("open_terminal", Json{{"sessionId", session}, {"terminalId", terminal}, {"cols", 200}, {"rows", 50}});
    ASSERT_TRUE(r) << r.error();
  }

  void type(const std::string& terminal, const std::string& text) {
    ASSERT_TRUE(app.call("write_terminal_data", write_args(terminal, text)));
  }

  void ack(const std::string& terminal, std::size_t bytes) {
    ASSERT_TRUE(app.call("ack_terminal_output", Json{{"terminalId", terminal}, {"bytes", bytes}}));
  }

  // What the terminal has printed so far, decoded once as it arrives.
  const std::string& text(const std::string& terminal) {
    Printed& p = printed_[terminal];
    const std::string name = "terminal-output-" + terminal;
    app.events.wait_until(
        [&](const RecordingEvents::Events& list) {
          for (; p.events < list.size(); ++p.events) {
            if (list[p.events].first == name) {
              p.text += decode_base64_text(Json::parse(list[p.events].second).get<std::string>());
            }
          }
          return true;
        },
        0ms);
    return p.text;
  }
  std::size_t emitted(const std::string& terminal) { return text(terminal).size(); }

  // Waits until the terminal has emitted at least `bytes`.
  bool wait_emitted(const std::string& terminal, std::size_t bytes) {
    const std::string name = "terminal-output-" + terminal;
    return app.events.wait_until(
        [&](const RecordingEvents::Events& list) {
          std::size_t n = 0;
          for (const auto& [event, payload] : list) {
            if (event != name) continue;
            // The Base64 text between the quotes, less its padding.
            const std::size_t chars = payload.size() - 2;
            const std::size_t pad = payload.ends_with("==\"") ? 2 : payload.ends_with("=\"") ? 1 : 0;
            n += chars / 4 * 3 - pad;
          }
          return n >= bytes;
        },
        60s);
  }

  void close(const std::string& terminal) {
    type(terminal, "\x03");
    ASSERT_TRUE(app.call("close_terminal", Json{{"terminalId", terminal}}));
    EXPECT_TRUE(wait_for_event(app.events, "terminal-closed-" + terminal));
  }

  struct Printed {
    std::size_t events = 0;
    std::string text;
  };
  std::map<std::string, Printed> printed_;
  static SshdServer* server_;
  TestApp app;
};
SshdServer* TerminalFlow::server_ = nullptr;

// A page that parses slowly: it acknowledges a step at a time, at its own pace.
TEST_F(TerminalFlow, AFloodKeepsToThePagesPaceAndArrivesWholeAndInOrder) {
  open("flow-s", "flow-s-term-1");
  constexpr int kLines = 1'500'000;  // some 11 MB, well past the hold
  type("flow-s-term-1", "stty -echo; seq 1 " + std::to_string(kLines) + "; echo SEQ-$((6*7))-END\n");
  constexpr std::size_t kStep = 256 * 1024;
  constexpr auto kParseTime = 10ms;  // what the page takes for a step
  std::size_t acked = 0;
  std::size_t furthest_ahead = 0;
  for (;;) {
    const std::size_t now = emitted("flow-s-term-1");
    furthest_ahead = std::max(furthest_ahead, now - acked);
    if (text("flow-s-term-1").find("SEQ-42-END") != std::string::npos) break;
    if (now == acked) {
      ASSERT_TRUE(wait_emitted("flow-s-term-1", acked + 1)) << "the flood stopped";
      continue;
    }
    std::this_thread::sleep_for(kParseTime);
    furthest_ahead = std::max(furthest_ahead, emitted("flow-s-term-1") - acked);
    const std::size_t step = std::min(kStep, now - acked);
    ack("flow-s-term-1", step);
    acked += step;
  }
  EXPECT_LE(furthest_ahead, kTerminalUnackedLimit + kHeldSlack) << "the output ran ahead of the page";
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
  expected += "SEQ-42-END";
  EXPECT_NE(text("flow-s-term-1").find(expected), std::string::npos) << "the terminal's output lost or reordered bytes";
  close("flow-s-term-1");
}

TEST_F(TerminalFlow, KeysAndTheSessionsOtherTerminalsGoOnWhileOutputIsHeld) {
  open("flow-k", "flow-k-term-1");
  open("flow-k", "flow-k-term-2", false);
  type("flow-k-term-1", "yes\n");
  ASSERT_TRUE(wait_emitted("flow-k-term-1", kTerminalUnackedLimit));
  // Never acknowledged, the first terminal holds its own channel only.
  type("flow-k-term-2", "echo OTHER-$((6*7))\n");
  EXPECT_TRUE(wait_for_text(app.events, "flow-k-term-2", "OTHER-42")) << terminal_text(app.events, "flow-k-term-2");
  EXPECT_LE(emitted("flow-k-term-1"), kTerminalUnackedLimit + kHeldSlack);
  // Ctrl+C and the next line go out while the output waits; once the page takes the rest, the
  // shell is back.
  type("flow-k-term-1", "\x03");
  type("flow-k-term-1", "echo AFTER-$((6*7))\n");
  std::size_t acked = 0;
  for (;;) {
    const std::size_t now = emitted("flow-k-term-1");
    if (text("flow-k-term-1").find("AFTER-42") != std::string::npos) break;
    ack("flow-k-term-1", now - acked);
    acked = now;
    ASSERT_TRUE(wait_emitted("flow-k-term-1", acked + 1)) << "the shell did not come back";
  }
  close("flow-k-term-1");
  close("flow-k-term-2");
}

// A reload, or no page at all: nobody acknowledges what was sent to the page before, so the
// terminal runs on instead of waiting for ever.
TEST_F(TerminalFlow, APageThatGoesLetsItsTerminalsRun) {
  for (bool another_page : {false, true}) {
    SCOPED_TRACE(another_page ? "a page loaded anew" : "no page listens");
    holds()->page_changed(true);
    const std::string id = another_page ? "flow-p-term-2" : "flow-p-term-1";
    open("flow-p", id, !another_page);
    type(id, "yes\n");
    ASSERT_TRUE(wait_emitted(id, kTerminalUnackedLimit));
    holds()->page_changed(another_page);
    EXPECT_TRUE(wait_emitted(id, 3 * kTerminalUnackedLimit)) << "the terminal still waits for the page";
    close(id);
  }
}

}  // namespace
}  // namespace tessaline::test
