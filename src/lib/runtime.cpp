/*
 * Runs one io_context on several worker threads and takes everything down in a fixed order. Thread
 * owners register with OwnThreads, which holds them weakly; stopping ends them first, then the
 * context and its workers, then the blocking pool.
 */
#include "lib/runtime.hpp"

#include <cstdio>

namespace tessaline {

bool OwnThreads::add(std::weak_ptr<OwnThread> owner) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  // Each registration drops owners that have gone, so the list does not grow with dead entries.
  std::erase_if(owners_, [](const std::weak_ptr<OwnThread>& w) { return w.expired(); });
  owners_.push_back(std::move(owner));
  return true;
}

void OwnThreads::stop_all() {
  std::vector<std::weak_ptr<OwnThread>> owners;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taken out under the lock but stopped after it is released, so an owner that calls add
    // meanwhile is refused instead of deadlocking.
    owners.swap(owners_);
  }
  for (auto& w : owners) {
    if (auto owner = w.lock()) owner->stop_and_join();
  }
}

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  asio::use_service<OwnThreads>(io_);
  if (worker_threads == 0) worker_threads = 1;
  workers_.reserve(worker_threads);
  for (unsigned i = 0; i < worker_threads; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

// Call it from outside the worker threads, as a thread cannot join itself. The destructor's call
// after an explicit stop does nothing.
void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  // Threads of their own first, while the context still delivers what they finish with.
  asio::use_service<OwnThreads>(io_).stop_all();
  guard_.reset();
  // Makes run() return without waiting for outstanding work; dropping the guard alone would not.
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  blocking_.stop();
  blocking_.join();
}

void Runtime::report_task_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "[RUNTIME] task ended with an exception: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "[RUNTIME] task ended with an unknown exception\n");
  }
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace tessaline
