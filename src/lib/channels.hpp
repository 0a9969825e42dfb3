// Channels between tasks: one-shot answers (host-key verdicts, prompt answers) and bounded
// queues (terminal input). Built on Asio's concurrent channels so any thread may send.
#pragma once

#include <asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <optional>

#include "lib/own_strand.hpp"
#include "lib/runtime.hpp"

namespace tessaline {

template <class T>
using Channel = asio::experimental::concurrent_channel<void(asio::error_code, T)>;

// One value, sent at most once. Dropping the sender without sending closes the channel, so a
// waiting receiver learns that no answer will come.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      close();
      ch_ = std::move(o.ch_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Returns false when the receiver is gone (the value is dropped).
  bool send(T value) {
    if (!ch_) return false;
    bool ok = ch_->try_send(asio::error_code{}, std::move(value));
    ch_.reset();
    return ok;
  }

 private:
  void close() {
    if (ch_) {
      ch_->close();
      ch_.reset();
    }
  }
  std::shared_ptr<Channel<T>> ch_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<Channel<T>> ch) : ch_(std::move(ch)) {}

  // Waits for the value; nullopt when the sender was dropped without sending.
  asio::awaitable<std::optional<T>> receive() {
    auto [ec, v] = co_await ch_->async_receive(use_tuple);
    if (ec) co_return std::nullopt;
    co_return std::optional<T>(std::move(v));
  }
  // Waits at most `limit`; the outer optional is empty on time-out.
  asio::awaitable<std::optional<std::optional<T>>> receive_for(std::chrono::steady_clock::duration limit) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await run_on_own_strand(receive() || sleep_for(limit));
    if (r.index() == 0) co_return std::optional<std::optional<T>>(std::move(std::get<0>(r)));
    co_return std::nullopt;
  }
  // Closes the channel so a later send is dropped.
  void close() {
    if (ch_) ch_->close();
  }

 private:
  std::shared_ptr<Channel<T>> ch_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot(asio::any_io_executor ex) {
  auto ch = std::make_shared<Channel<T>>(ex, 1);
  return {OneShotSender<T>(ch), OneShotReceiver<T>(ch)};
}

// A bounded queue; the sending side waits while it is full.
template <class T>
std::shared_ptr<Channel<T>> make_bounded(asio::any_io_executor ex, std::size_t capacity) {
  return std::make_shared<Channel<T>>(ex, capacity);
}

}  // namespace tessaline
