/*
 * Checks the shared state that SSH sessions rest on: terminals keyed by session prefix, generation
 * counters, one-shot channels, the bounded input queue and the asynchronous mutex. Where a test
 * needs the runtime, it runs a coroutine through TestApp and checks the returned value afterwards
 * on its own thread. Maps are reached through a lock guard, held in a short block so that it is
 * released before the coroutine goes on.
 */
#include <gtest/gtest.h>

#include "ssh_manager/session_id.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::ssh {
namespace {

// The prefix is "session-1-term-", whose closing dash keeps "session-1-terminal" and whose dash
// after the 1 keeps "session-10-term-a". Two of the six entries go.
TEST(SessionRegistry, TerminalPrefixRemovesOnlyThatSessionsTerminals) {
  std::map<std::string, int> m{{"session-1-term-a", 1}, {"session-1-term-b", 2}, {"session-10-term-a", 3},
                               {"session-1", 4},        {"session-1-terminal", 5}, {"session-2-term-a", 6}};
  EXPECT_EQ(erase_prefix(m, SessionId("session-1").terminal_prefix()), 2u);
  std::vector<std::string> left;
  for (auto& [k, v] : m) left.push_back(k);
  // The map iterates in key order, and '-' sorts before '0', so "session-1-terminal" comes ahead
  // of "session-10-term-a".
  EXPECT_EQ(left, (std::vector<std::string>{"session-1", "session-1-terminal", "session-10-term-a", "session-2-term-a"}));
  EXPECT_EQ(SessionId("session-1").companion(SessionRole::sftp).text(), "session-1::sftp");
  EXPECT_EQ(SessionId("session-1").companion(SessionRole::forward).text(), "session-1::fwd");
}

// Each session id has its own count, starting at 1. Erasing from the sessions map does not reset
// it, so the last bump of "session-1" gives 3, not 1.
TEST(SessionRegistry, GenerationsCountUpAndOutliveSessions) {
  test::TestApp t;
  auto s = t.app.state<SshState>();
  auto gens = t.run([&]() -> asio::awaitable<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> out;
    out.push_back(co_await bump_generation(*s, "session-1"));
    out.push_back(co_await bump_generation(*s, "session-1"));
    out.push_back(co_await bump_generation(*s, "session-2"));
    {
      auto sessions = co_await s->sessions->lock();
      sessions->erase("session-1");
    }
    out.push_back(co_await bump_generation(*s, "session-1"));
    co_return out;
  }());
  EXPECT_EQ(gens, (std::vector<std::uint64_t>{1, 2, 1, 3}));
}

TEST(SessionRegistry, PromptSenderDroppedTellsTheWaiterNoAnswerComes) {
  test::TestApp t;
  auto s = t.app.state<SshState>();
  auto got = t.run([&]() -> asio::awaitable<std::string> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_oneshot<bool>(ex);
    {
      // The sender is moved into the map, which then holds its only owner; a second shared pointer
      // kept here would stop the erase from closing the channel.
      auto m = co_await s->fingerprint_prompts->lock();
      (*m)["nonce"] = std::make_shared<OneShotSender<bool>>(std::move(tx));
    }
    {
      auto m = co_await s->fingerprint_prompts->lock();
      m->erase("nonce");  // releasing the sender closes the channel
    }
    // The result has two layers: an empty outer one means the time ran out, an empty inner one
    // that the channel closed without a value.
    auto r = co_await rx.receive_for(std::chrono::seconds(5));
    if (!r) co_return "timeout";
    co_return r->has_value() ? "answer" : "closed";
  }());
  EXPECT_EQ(got, "closed");
}

// A tunnel's stop is the closing of its one-shot channel: unlike a sent value, which a wait that
// lost a race to another operation takes with it, a closed channel ends every later wait too.
TEST(SessionRegistry, AClosedOneShotEndsEveryLaterWait) {
  test::TestApp t;
  auto ended = t.run([&]() -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = make_oneshot<bool>(ex);
    { auto dropped = std::move(tx); }
    int n = 0;
    for (int i = 0; i < 3; ++i) {
      auto r = co_await rx.receive_for(std::chrono::seconds(5));
      // Counts only waits ended by the closing; a timeout leaves the outer result empty and is not
      // counted.
      if (r && !r->has_value()) ++n;
    }
    co_return n;
  }());
  EXPECT_EQ(ended, 3);
}

// Nothing reads the queue, so the number of sends accepted before the first refusal is its
// capacity.
TEST(SessionRegistry, TerminalInputQueueHoldsBackAFastWriter) {
  test::TestApp t;
  auto sent = t.run([&]() -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    auto q = make_bounded<TerminalInput>(ex, kTerminalInputQueue);
    int n = 0;
    while (q->try_send(asio::error_code{}, TerminalInput{static_cast<std::uint8_t>(n)})) ++n;
    co_return n;
  }());
  // Written as a number rather than as the constant, so that changing the queue's size fails here.
  EXPECT_EQ(sent, 32);
}

TEST(AsyncMutex, WaitersTakeTurnsWithoutBlockingThreads) {
  test::TestApp t;
  auto shared = make_shared_locked<std::vector<int>>(t.runtime.executor());
  auto done = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 50; ++i) {
    // Captured by value: if the assertion below returns early, coroutines still running keep the
    // list and the counter alive.
    t.runtime.spawn([shared, done, i]() -> asio::awaitable<void> {
      auto g = co_await shared->lock();
      g->push_back(i);
      // Suspends while holding the guard, giving the other coroutines a chance to break in between
      // the two pushes.
      co_await sleep_for(std::chrono::microseconds(100));
      g->push_back(i);  // nobody else got in between
      ++*done;
    });
  }
  // Polls for at least ten seconds before giving up, 1000 rounds of 10 ms.
  for (int k = 0; k < 1000 && *done < 50; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(*done, 50);
  // The counter rises before the last guard is released, so this read takes the lock too instead
  // of touching the list directly.
  auto v = t.run([&]() -> asio::awaitable<std::vector<int>> { co_return *co_await shared->lock(); }());
  ASSERT_EQ(v.size(), 100u);
  for (std::size_t i = 0; i < v.size(); i += 2) EXPECT_EQ(v[i], v[i + 1]);
  // With every turn over, the mutex must be free again.
  EXPECT_TRUE(shared->try_lock().has_value());
}

}  // namespace
}  // namespace tessaline::ssh
