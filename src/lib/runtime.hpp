// The asynchronous runtime: one io_context run by a small pool of threads for all commands and
// long-lived tasks, and a separate pool for blocking work (key derivation, file writes).
#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaline {

// Completion token that yields (error_code, values...) instead of throwing.
inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Something that runs a thread of its own and completes work into the runtime's context (an SSH
// connection's owner thread). The runtime stops and joins each one before its context stops, so
// no such thread ever hands a result to a context that is going away.
class OwnThread {
 public:
  virtual ~OwnThread() = default;
  // Ends the thread and waits for it; its last results are delivered while the context still runs.
  virtual void stop_and_join() = 0;
};

// The owned threads of one execution context.
class OwnThreads : public asio::execution_context::service {
 public:
  using key_type = OwnThreads;
  static inline asio::execution_context::id id;

  explicit OwnThreads(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  // Registers a thread owner; false once stopping has begun (the owner must not start its thread).
  bool add(std::weak_ptr<OwnThread> owner);
  // Stops every registered owner that still exists; later registrations are refused.
  void stop_all();

  static OwnThreads& of(const asio::any_io_executor& ex) {
    return asio::use_service<OwnThreads>(asio::query(ex, asio::execution::context));
  }

 private:
  void shutdown() override { stop_all(); }

  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::weak_ptr<OwnThread>> owners_;
};

class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 4, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a detached task on the runtime; a stray exception is written to standard error.
  template <class F>
  void spawn(F&& make_task) {
    asio::co_spawn(io_, std::forward<F>(make_task), [](std::exception_ptr e) {
      if (e) report_task_exception(e);
    });
  }

  // Stops the runtime and joins its threads (used by tests and the bridge; the window does no
  // teardown of its own at exit).
  void stop();

  static void report_task_exception(std::exception_ptr e);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

// Runs `f` on the blocking pool and resumes the caller on its own executor with the result (an
// exception thrown by `f` is rethrown in the caller).
//
// g++ 12 destroys a lambda temporary that has non-trivial captures twice when it stands inside a
// co_await expression. Always name such a lambda before awaiting:
//   auto job = [state] { ... };
//   auto r = co_await run_blocking(pool, std::move(job));
template <class F>
auto run_blocking(asio::thread_pool& pool, F&& f) {
  using Fn = std::decay_t<F>;
  using R = std::invoke_result_t<Fn&>;
  auto box = std::make_shared<Fn>(std::forward<F>(f));
  if constexpr (std::is_void_v<R>) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [&pool, box](auto handler) {
          asio::post(pool, [handler = std::move(handler), box]() mutable {
            std::exception_ptr e;
            try {
              (*box)();
            } catch (...) {
              e = std::current_exception();
            }
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [handler = std::move(handler), e]() mutable { std::move(handler)(e); });
          });
        },
        asio::use_awaitable);
  } else {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, R)>(
        [&pool, box](auto handler) {
          asio::post(pool, [handler = std::move(handler), box]() mutable {
            std::exception_ptr e;
            std::optional<R> r;
            try {
              r.emplace((*box)());
            } catch (...) {
              e = std::current_exception();
            }
            auto ex = asio::get_associated_executor(handler);
            asio::dispatch(ex, [handler = std::move(handler), e, r = std::move(r)]() mutable {
              if (r)
                std::move(handler)(e, std::move(*r));
              else
                std::move(handler)(e, R{});
            });
          });
        },
        asio::use_awaitable);
  }
}

// What a job of the blocking pool answers when the pool could not finish it (the job threw).
inline constexpr const char* kBackgroundTaskFailed = "background task failed";

// Runs `job` like run_blocking, but a job that throws answers `failure` in its place: the result
// `failure()` makes when it is a callable, else std::unexpected(text) for a job answering
// std::expected<T, std::string>. A void job's failure is only handed to a callable, if any.
// A callable `failure` with non-trivial captures is named before awaiting, as `job` is.
template <class F, class Failure>
auto run_blocking_or(asio::thread_pool& pool, F job, Failure failure) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<R> || std::is_invocable_v<Failure&>, "a void job's failure is a callable");
  try {
    if constexpr (std::is_void_v<R>) {
      co_await run_blocking(pool, std::move(job));
      co_return;
    } else {
      co_return co_await run_blocking(pool, std::move(job));
    }
  } catch (...) {
  }
  if constexpr (std::is_void_v<R>)
    failure();
  else if constexpr (std::is_invocable_v<Failure&>)
    co_return failure();
  else
    co_return R(std::unexpected(std::string(std::move(failure))));
}

// An asynchronous lock: waiters queue in order and no thread is blocked while waiting. It is held
// across waits and never poisons.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (m_) std::exchange(m_, nullptr)->release();
    }
    bool owns() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  explicit AsyncMutex(asio::any_io_executor ex) : slot_(ex, 1) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock() {
    co_await slot_.async_send(asio::error_code{}, 0, asio::use_awaitable);
    co_return Guard(this);
  }
  // Takes the lock only if it is free at this instant.
  std::optional<Guard> try_lock() {
    if (slot_.try_send(asio::error_code{}, 0)) return Guard(this);
    return std::nullopt;
  }

 private:
  void release() {
    slot_.try_receive([](asio::error_code, int) {});
  }
  // A channel of capacity one used as the lock: a full slot means held.
  asio::experimental::concurrent_channel<void(asio::error_code, int)> slot_;
};

// A value behind its own asynchronous lock, shared by reference count.
template <class T>
class AsyncLocked {
 public:
  explicit AsyncLocked(asio::any_io_executor ex, T value = T{}) : mutex_(ex), value_(std::move(value)) {}

  class Access {
   public:
    Access(AsyncMutex::Guard g, T* v) : guard_(std::move(g)), value_(v) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };

  asio::awaitable<Access> lock() { co_return Access(co_await mutex_.lock(), &value_); }
  std::optional<Access> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Access(std::move(*g), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

template <class T>
using Shared = std::shared_ptr<AsyncLocked<T>>;

template <class T>
Shared<T> make_shared_locked(asio::any_io_executor ex, T value = T{}) {
  return std::make_shared<AsyncLocked<T>>(ex, std::move(value));
}

// Sleeps on a timer of the current executor.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace tessaline
