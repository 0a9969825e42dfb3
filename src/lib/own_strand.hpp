// Running a task on a strand of its own, for the races (`a || b`) of the runtime's thread pool.
#pragma once

#include <optional>
#include <utility>

#include "lib/runtime.hpp"

namespace tessaline {

// Runs `task` on a strand of its own and resumes the caller with its result (or its exception).
// A race must run this way on the thread pool: the winner cancels the loser from the winner's own
// thread, and the cancellation signals are not safe against the loser running on another thread at
// that instant, starting its next operation. The cancellation is then lost, and a loser that reads
// from a silent peer waits for ever, with the race waiting on it. On one strand the two branches
// never run at the same time.
template <class T>
asio::awaitable<T> run_on_own_strand(asio::awaitable<T> task) {
  // Carried in an optional: a coroutine spawned this way must have a default-constructible result.
  auto carried = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(t); };
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto r = co_await asio::co_spawn(strand, carried(std::move(task)), asio::use_awaitable);
  co_return std::move(*r);
}

}  // namespace tessaline
