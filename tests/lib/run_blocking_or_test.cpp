/*
 * Runs jobs on a Runtime's blocking pool through run_blocking_or and checks what the awaiting
 * coroutine gets, above all when the job throws. The fallback is either a text, which becomes the
 * error of an expected, or a callable, whose return value stands in for the result. run_on starts
 * a coroutine on the runtime and blocks the test until it ends.
 */
#include <gtest/gtest.h>

#include <expected>
#include <stdexcept>
#include <string>

#include "lib/runtime.hpp"

namespace tessaline {
namespace {

template <class T>
T run_on(Runtime& rt, asio::awaitable<T> task) {
  // get() blocks the calling thread and rethrows what escapes the task. Called from the io thread
  // that has to run the task, it would never return.
  return asio::co_spawn(rt.io(), std::move(task), asio::use_future).get();
}

using Text = std::expected<int, std::string>;

TEST(RunBlockingOr, AJobThatThrowsAnswersTheFailureInItsPlace) {
  Runtime rt(1, 1);
  auto& pool = rt.blocking_pool();
  // The captures live in the lambda object and not in the coroutine's frame, so fine has to exist
  // until the coroutine has ended.
  auto fine = [&]() -> asio::awaitable<Text> {
    auto job = []() -> Text { return 7; };
    co_return co_await run_blocking_or(pool, std::move(job), kBackgroundTaskFailed);
  };
  EXPECT_EQ(run_on(rt, fine()), Text(7));
  auto by_text = [&]() -> asio::awaitable<Text> {
    auto job = []() -> Text { throw std::runtime_error("lost"); };
    co_return co_await run_blocking_or(pool, std::move(job), kBackgroundTaskFailed);
  };
  EXPECT_EQ(run_on(rt, by_text()), Text(std::unexpected("background task failed")));
  // A callable makes a result of any kind.
  auto by_call = [&]() -> asio::awaitable<int> {
    auto job = []() -> int { throw std::runtime_error("lost"); };
    co_return co_await run_blocking_or(pool, std::move(job), [] { return -1; });
  };
  EXPECT_EQ(run_on(rt, by_call()), -1);
  // A void job's failure only reaches the callable.
  auto quiet = [&]() -> asio::awaitable<int> {
    int failures = 0;
    auto job = [] { throw std::runtime_error("lost"); };
    co_await run_blocking_or(pool, std::move(job), [&failures] { ++failures; });
    co_return failures;
  };
  EXPECT_EQ(run_on(rt, quiet()), 1);
  rt.stop();
}

}  // namespace
}  // namespace tessaline
