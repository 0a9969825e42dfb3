/*
 * Drives the terminal commands of a test app against an sshd server the tests start, and judges
 * them by the events the app records and by the maps in the shared SSH state. A fixture test
 * connects a session, opens a terminal on it and writes input through commands. Output comes back
 * later as events, so the checks wait for a text or for the terminal's closed event instead of
 * looking right after a call. The fixture's tests share one server, while the watchdog and
 * shutdown tests start servers of their own.
 */
#include <signal.h>

#include <future>

#include "file_manager/session_sftp.hpp"
#include "ssh_manager/disconnect.hpp"
#include "ssh_manager/session_watchdog.hpp"
#include "ssh_manager/terminal_commands.hpp"
#include "ssh_manager/terminal_reader.hpp"
#include "test_support/terminal_support.hpp"
#include "test_support/waits.hpp"
#include "tunnel/tunnel_registry.hpp"

namespace tessaline::test {
namespace {

// The server lives for the whole suite, but each test gets a new fixture object and with it a new
// app. Sessions, terminals and recorded events therefore do not carry over from one test to the
// next; files put into the server's folder do.
class Terminals : public ::testing::Test {
 public:
  static void SetUpTestSuite() { server_ = new SshdServer(); }
  static void TearDownTestSuite() { delete server_; }

  // Connects the session itself before opening the terminal on it, so the session must not be
  // connected beforehand. A failed ASSERT marks the test as failed but returns from this helper
  // alone, not from the calling test.
  void open(const std::string& session, const std::string& terminal, std::uint32_t cols = 80, std::uint32_t rows = 24) {
    ASSERT_TRUE(connect_quick(app, *server_, session));
    auto r = app.call("open_terminal",
                      Json{{"sessionId", session}, {"terminalId", terminal}, {"cols", cols}, {"rows", rows}});
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(*r, "null");
  }

  // Sends without waiting for the answer; the counter goes up when it comes.
  void send_nowait(const std::string& name, Json args, WaitableCount& answered) {
    // The callback keeps a reference to the counter, so the counter has to outlive the last
    // outstanding answer.
    dispatch_command(app.app, app.table, name, Args(name, std::move(args)),
                     [&answered](CommandResult) { answered.add(); });
  }

  std::shared_ptr<ssh::SshState> state() { return app.app.state<ssh::SshState>(); }

  // Closes the terminal and waits for its reader to report the end.
  void close(const std::string& terminal) {
    ASSERT_TRUE(app.call("close_terminal", Json{{"terminalId", terminal}}));
    EXPECT_TRUE(wait_for_event(app.events, "terminal-closed-" + terminal));
  }

  // Copies the keys while the map's lock is held, so the result stays valid after the lock is
  // gone. The coroutine reaches the map through its lambda, a temporary that lives until the end
  // of the return statement, by which time run has delivered the result.
  template <class V>
  std::vector<std::string> keys(ssh::SharedMap<V> map) {
    return app.run([map]() -> asio::awaitable<std::vector<std::string>> {
      auto m = co_await map->lock();
      std::vector<std::string> out;
      for (const auto& kv : *m) out.push_back(kv.first);
      co_return out;
    }());
  }

  static SshdServer* server_;
  TestApp app;
};
SshdServer* Terminals::server_ = nullptr;

TEST_F(Terminals, ShellOutputArrivesAndTheExitClosesTheTerminal) {
  open("term-a", "term-a-term-1");
  // The empty quotes vanish when the shell runs the line, so the echo of the typed text shows
  // he''llo and a plain "hello" can come from the command's output alone.
  ASSERT_TRUE(app.call("write_terminal_data", write_args("term-a-term-1", "echo he''llo; exit\n")));
  ASSERT_TRUE(wait_for_event(app.events, "terminal-closed-term-a-term-1"));
  EXPECT_NE(terminal_text(app.events, "term-a-term-1").find("hello"), std::string::npos);
  EXPECT_EQ(Json::parse(R"({})"), *wait_for_event(app.events, "terminal-closed-term-a-term-1"));
  // Nothing of the terminal follows its closed event.
  auto events = app.events.snapshot();
  auto closed = std::find_if(events.begin(), events.end(),
                             [](const auto& e) { return e.first == "terminal-closed-term-a-term-1"; });
  // Stepping past the closed event is valid because the wait above already saw it, so it is in the
  // snapshot. Matching on the end of the event name covers each kind of event that ends in this
  // terminal's id.
  EXPECT_EQ(std::count_if(closed + 1, events.end(), [](const auto& e) { return e.first.ends_with("term-a-term-1"); }),
            0);
  // The ended terminal still answers null.
  EXPECT_EQ(app.call("write_terminal_data", write_args("term-a-term-1", "x")).value(), "null");
  EXPECT_EQ(app.call("resize_terminal", Json{{"terminalId", "term-a-term-1"}, {"cols", 10}, {"rows", 10}}).value(),
            "null");
}

TEST_F(Terminals, OpeningNeedsAConnectedSession) {
  auto r = app.call("open_terminal",
                    Json{{"sessionId", "nobody"}, {"terminalId", "nobody-term-1"}, {"cols", 80}, {"rows", 24}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Session not connected");
  // A refused open must leave no input entry behind.
  EXPECT_TRUE(keys(state()->terminal_inputs).empty());
  // Writing to or closing a terminal that does not exist is answered with null, not with an error.
  for (const char* cmd : {"write_terminal_data", "close_terminal"}) {
    Json args{{"terminalId", "never-opened"}};
    if (std::string(cmd) == "write_terminal_data") args["data"] = bytes_of("x");
    EXPECT_EQ(app.call(cmd, args).value(), "null") << cmd;
  }
  // Session "s" is not connected either, yet the error names the column count: the arguments are
  // checked before the session is looked up.
  auto bad = app.call("open_terminal", Json{{"sessionId", "s"}, {"terminalId", "t"}, {"cols", -1}, {"rows", 24}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid args `cols` for command `open_terminal`"), std::string::npos);
}

TEST_F(Terminals, ResizeReachesTheRemotePty) {
  open("term-r", "term-r-term-1", 80, 24);
  // Two resizes follow each other, so the size read afterwards also shows that the later one won.
  for (auto [cols, rows] : {std::pair{100, 30}, std::pair{132, 43}}) {
    ASSERT_TRUE(app.call("resize_terminal", Json{{"terminalId", "term-r-term-1"}, {"cols", cols}, {"rows", rows}}));
  }
  // The shell prints the size it now has behind a marker the echo of the line cannot contain.
  ASSERT_TRUE(app.call("write_terminal_data", write_args("term-r-term-1", "echo SZ=$(stty size)=\n")));
  // The stty command prints rows before columns, so 132 columns by 43 rows reads "43 132".
  EXPECT_TRUE(wait_for_text(app.events, "term-r-term-1", "SZ=43 132=")) << terminal_text(app.events, "term-r-term-1");
  close("term-r-term-1");
}

TEST_F(Terminals, SingleByteWritesSentBackToBackEchoInOrder) {
  open("term-o", "term-o-term-1");
  const std::string word = random_text(400);
  WaitableCount answered;
  const std::string line = "echo ORD" + word + "END\n";
  // Each byte is a command of its own, sent before the previous one is answered. The caller gives
  // no ordering beyond the order of dispatch, so the commands themselves have to keep the bytes in
  // line.
  for (char c : line) send_nowait("write_terminal_data", write_args("term-o-term-1", std::string(1, c)), answered);
  EXPECT_TRUE(wait_for_text(app.events, "term-o-term-1", "ORD" + word + "END\r\n"))
      << terminal_text(app.events, "term-o-term-1");
  // Waiting for at least the full count and then comparing for equality shows that each write was
  // answered, and that none was counted twice by then.
  answered.wait_for_at_least(static_cast<int>(line.size()), 10s);
  EXPECT_EQ(answered.value(), static_cast<int>(line.size()));
  close("term-o-term-1");
}

TEST_F(Terminals, OutputArrivesWholeAndInOrderWhileFileWorkRunsOnTheSameSession) {
  open("term-f", "term-f-term-1", 200, 50);
  constexpr int kLines = 200'000;
  // The shell turns the arithmetic into 42, so the final marker cannot be matched by the echo of
  // the command line, which still holds the expression.
  ASSERT_TRUE(app.call(
      "write_terminal_data",
      write_args("term-f-term-1", "stty -echo; seq 1 " + std::to_string(kLines) + "; echo SEQ-$((6*7))-END\n")));
  // While the numbers stream, the session opens its file client and lists, many times over.
  WaitableCount answered;
  constexpr int kListings = 20;
  for (int i = 0; i < kListings; ++i) {
    send_nowait("sftp_list_dir", Json{{"sessionId", "term-f"}, {"path", ""}}, answered);
  }
  // All listings must be answered while the terminal has its own output to deliver; neither kind
  // of work may starve the other.
  EXPECT_TRUE(answered.wait_for_at_least(kListings, 60s));
  ASSERT_TRUE(wait_for_text(app.events, "term-f-term-1", "SEQ-42-END", 60s));
  // The terminal turns each newline into CR LF. Searching for the whole sequence as one string
  // means a single missing, repeated or swapped byte anywhere in it makes the search fail.
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\r\n";
  expected += "SEQ-42-END";
  EXPECT_NE(terminal_text(app.events, "term-f-term-1").find(expected), std::string::npos)
      << "the terminal's output lost or reordered bytes";
  close("term-f-term-1");
}

TEST_F(Terminals, WritesAreHeldBackWhileTheRemoteDoesNotReadAndNothingIsLost) {
  open("term-b", "term-b-term-1");
  // 128 blocks of 65536 bytes are 8388608 bytes, the number the remote has to count in the end.
  constexpr int kBlocks = 128;
  constexpr std::size_t kBlock = 64 * 1024;
  const std::string total = std::to_string(kBlocks * kBlock);
  // The remote reads nothing until the test creates the gate file (the remote user can see into
  // the server's folder), so the writers pile up for as long as the test looks at them.
  const std::string gate = (server_->dir() / "term-b-gate").string();
  // Raw mode without echo keeps the remote's line discipline from buffering by lines or sending
  // the input back. The remote then polls for the gate file and reads exactly the expected number
  // of bytes, so a lost byte would leave it waiting and the count would not be printed.
  ASSERT_TRUE(app.call(
      "write_terminal_data",
      write_args("term-b-term-1", "stty raw -echo; echo BP-$((6*7)); until [ -e " + gate +
                                      " ]; do sleep 0.1; done; echo CNT=$(head -c " + total + " | wc -c)=\n")));
  // The marker is printed after stty has run, so no block can reach the terminal while it is still
  // in its line mode.
  ASSERT_TRUE(wait_for_text(app.events, "term-b-term-1", "BP-42"));
  WaitableCount answered;
  const std::string block(kBlock, 'q');
  for (int i = 0; i < kBlocks; ++i) send_nowait("write_terminal_data", write_args("term-b-term-1", block), answered);
  // While the remote does not read, the window, one block in flight and the 32 queued entries hold
  // what they can and the answers stop coming; the rest of the writers wait.
  constexpr auto kNoMoreAnswers = 500ms;
  // The count is taken once no answer has come for half a second. Fewer than 128 answers means
  // some writers are still held back.
  EXPECT_LT(answered.wait_until_still(kNoMoreAnswers, 20s), kBlocks);
  write_text(gate, "");
  // The printed total proves the amount that arrived; the equality after it shows that the writers
  // held back were answered too.
  EXPECT_TRUE(wait_for_text(app.events, "term-b-term-1", "CNT=" + total + "=", 60s));
  EXPECT_EQ(answered.value(), kBlocks);
  close("term-b-term-1");
}

TEST_F(Terminals, DisconnectEmitsOnceAndClearsEverythingOfTheSession) {
  open("sess-d", "sess-d-term-1");
  // A neighbour whose id merely starts with the same characters keeps its entry.
  auto neighbour = ssh::make_terminal_ends(app.runtime.executor());
  auto st = state();
  app.run([st, tx = neighbour.input_sender]() -> asio::awaitable<void> {
    auto m = co_await st->terminal_inputs->lock();
    (*m)["sess-d2-term-1"] = tx;
  }());
  neighbour.input_sender.reset();
  // Read before the disconnect, so the watchdog below starts with the number the disconnect is
  // about to make out of date.
  std::uint64_t generation = app.run([st]() -> asio::awaitable<std::uint64_t> {
    auto g = co_await st->session_generations->lock();
    co_return (*g)["sess-d"];
  }());
  ssh::WatchdogTiming fast;
  fast.tick = 20ms;
  // The watchdog runs beside the disconnect, and its future lets the test see it end. The short
  // tick makes it look at the session often.
  auto watchdog = asio::co_spawn(
      app.runtime.io(), ssh::session_watchdog(ssh::WatchdogInputs{&app.app, "sess-d", generation, st, nullptr, fast}),
      asio::use_future);

  EXPECT_EQ(app.call("disconnect_session", Json{{"sessionId", "sess-d"}}).value(), "null");
  // The snapshot is taken without waiting, so the event must have been emitted before the command
  // answered. The terminal's closed event is waited for instead, since the reader reports it on
  // its own.
  auto ev = app.events.snapshot();
  auto it = std::find_if(ev.begin(), ev.end(), [](const auto& e) { return e.first == "session-disconnected-sess-d"; });
  ASSERT_NE(it, ev.end());
  EXPECT_EQ(it->second, R"({"reason":"User disconnected","user_initiated":true})");
  EXPECT_TRUE(wait_for_event(app.events, "terminal-closed-sess-d-term-1"));
  // A second announcement could only come from the watchdog, which stops at the raised generation.
  ASSERT_EQ(watchdog.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(count_events(app.events, "session-disconnected-sess-d"), 1u);

  // Counts keys that start with the session id, which takes in its terminals and ids such as
  // "sess-d::fwd", and leaves out the neighbour "sess-d2".
  auto mentions = [](const std::vector<std::string>& ks) {
    return std::count_if(ks.begin(), ks.end(),
                         [](const std::string& k) { return k.starts_with("sess-d") && !k.starts_with("sess-d2"); });
  };
  EXPECT_EQ(mentions(keys(st->sessions)), 0);
  EXPECT_EQ(mentions(keys(st->jump_handles)), 0);
  EXPECT_EQ(mentions(keys(st->terminal_inputs)), 0);
  EXPECT_EQ(mentions(keys(st->terminal_resizers)), 0);
  EXPECT_EQ(mentions(keys(app.app.state<file_manager::SftpClients>()->clients)), 0);
  EXPECT_EQ(mentions(keys(st->forwarded_targets)), 0);
  EXPECT_EQ(mentions(keys(app.app.state<tunnel::RunningTunnels>()->working_lists.lists)), 0);
  EXPECT_EQ(keys(st->terminal_inputs), std::vector<std::string>{"sess-d2-term-1"});
  auto after = app.run([st]() -> asio::awaitable<std::uint64_t> {
    auto g = co_await st->session_generations->lock();
    co_return (*g)["sess-d"];
  }());
  // The generation entry outlives the session and has gone up by exactly one. A watchdog holding
  // the old number can tell from this that its session is over.
  EXPECT_EQ(after, generation + 1);
  // Never connected: still answered and announced.
  EXPECT_EQ(app.call("disconnect_session", Json{{"sessionId", "never-here"}}).value(), "null");
  EXPECT_EQ(count_events(app.events, "session-disconnected-never-here"), 1u);
}

TEST_F(Terminals, ForwardingConnectionPrefersAUsableCompanion) {
  ASSERT_TRUE(connect_quick(app, *server_, "sess-f"));
  auto st = state();
  auto conn = app.run([st]() -> asio::awaitable<std::shared_ptr<ssh::SshConnection>> {
    auto m = co_await st->sessions->lock();
    co_return (*m)["sess-f"];
  }());
  // Gives the connection to forward over together with the table of forwarded targets, or an error
  // text.
  auto result = [&](const std::string& id) { return app.run(ssh::forwarding_connection(*st, id)); };
  // The connect stored the session's own table.
  auto own = result("sess-f");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->first, conn);
  ASSERT_TRUE(own->second);
  // Without its table the session cannot forward.
  app.run([st]() -> asio::awaitable<void> { (co_await st->forwarded_targets->lock())->erase("sess-f"); }());
  auto r = result("sess-f");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Session forwarded-targets map missing — reconnect first");
  EXPECT_EQ(result("nothing").error(), "Session not connected");
  auto table = std::make_shared<ssh::ForwardTargets>(app.runtime.executor());
  app.run([st, conn, table]() -> asio::awaitable<void> {
    {
      // The inner scope releases the lock on the sessions before the lock on the targets is taken,
      // so the two are not held together.
      auto m = co_await st->sessions->lock();
      (*m)["sess-f::fwd"] = conn;
    }
    auto t = co_await st->forwarded_targets->lock();
    (*t)["sess-f::fwd"] = table;
  }());
  // The session's own table is still erased here, so the table returned can come from the
  // companion entry alone.
  auto via_companion = result("sess-f");
  ASSERT_TRUE(via_companion);
  EXPECT_EQ(via_companion->second, table);
  EXPECT_EQ(result("sess-f::fwd")->first, conn);
}

// The per-connection sshd processes of the only connection to a server of its own.
struct LostCase {
  const char* name;
  int signal;
};

TEST(SessionWatchdog, DeclaresTheSessionLostWhenTheServerProcessGoes) {
  // A killed process closes its socket, so the loss shows at once. A stopped one leaves the
  // connection open with nobody answering, so the loss shows only through probes that get no
  // reply.
  for (auto c : {LostCase{"killed", SIGKILL}, LostCase{"frozen: two failed probes", SIGSTOP}}) {
    SCOPED_TRACE(c.name);
    SshdServer server;
    TestApp app;
    const std::string id = std::string("sess-w-") + (c.signal == SIGKILL ? "k" : "s");
    ASSERT_TRUE(connect_quick(app, server, id));
    auto st = app.app.state<ssh::SshState>();
    auto connections = signal_connections(sshd_listener_pid(server), c.signal);
    ASSERT_FALSE(connections.empty());
    spawn_fast_watchdog(app, id);
    auto lost = wait_for_event(app.events, "session-disconnected-" + id, 20s);
    // Stopped processes would otherwise stay behind. This comes before the ASSERT so that it also
    // runs when no event arrived.
    signal_connections(sshd_listener_pid(server), SIGKILL);
    ASSERT_TRUE(lost);
    // Unlike a disconnect asked for by the user, this event has no user_initiated member.
    EXPECT_EQ(*lost, Json::parse(R"({"reason":"Connection lost"})"));
    bool still = app.run([st, id]() -> asio::awaitable<bool> {
      auto m = co_await st->sessions->lock();
      co_return m->contains(id);
    }());
    EXPECT_FALSE(still);
    EXPECT_EQ(count_events(app.events, "session-disconnected-" + id), 1u);
  }
}

}  // namespace
}  // namespace tessaline::test

namespace tessaline::test {
namespace {

// Quitting with sessions still open: terminals streaming output, their readers and the
// watchdogs all still running while the runtime stops and the app goes away.
TEST(Shutdown, QuittingWithLiveTerminalsEndsCleanly) {
  SshdServer server;
  // Nothing closes the terminals or sessions: the app's destructor at the end of each round meets
  // them live. The server is shared by the rounds.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TestApp app;
    for (const char* id : {"quit-a", "quit-b"}) {
      ASSERT_TRUE(connect_quick(app, server, id));
      const std::string term = std::string(id) + "-term-1";
      ASSERT_TRUE(app.call("open_terminal", Json{{"sessionId", id}, {"terminalId", term}, {"cols", 80}, {"rows", 24}}));
      ASSERT_TRUE(app.call("write_terminal_data", write_args(term, "while :; do echo tick; done\n")));
      // Text that has arrived shows that the reader is already delivering when the app goes away.
      ASSERT_TRUE(wait_for_text(app.events, term, "tick"));
    }
  }
}

}  // namespace
}  // namespace tessaline::test
