// A recorded proxy client and far side for the handshake tests: the client's bytes come from a
// text (its end reads as the client closing), every write and channel open is recorded, and the
// "relay" takes what the handshake left unread in the client's stream.
#pragma once

#include <future>
#include <string>
#include <vector>

#include "tunnel/proxy_handshake.hpp"

namespace tessaline::test {

struct RecordedExchange {
  std::string written;              // to the client
  std::vector<std::string> opened;  // host:port of each channel open
  std::string upstream;             // sent through the channel before the relay
  std::string relayed;              // the client's bytes the relay found
  std::vector<std::string> events;  // "event target message" of each log line
  std::string result;               // "" for success, else the error text
};

class ScriptedClient final : public tunnel::ProxyClient {
 public:
  ScriptedClient(std::string input, RecordedExchange& rec) : input_(std::move(input)), rec_(rec) {}
  asio::awaitable<tunnel::IoResult> read_exact(std::size_t n, tunnel::Deadline, std::string_view) override {
    if (input_.size() - at_ < n) {
      at_ = input_.size();
      co_return std::unexpected(std::string(tunnel::kEarlyEof));
    }
    std::string out = input_.substr(at_, n);
    at_ += n;
    co_return out;
  }
  asio::awaitable<tunnel::StepResult> write(std::string bytes) override {
    rec_.written += bytes;
    co_return tunnel::StepResult{};
  }
  std::string rest() const { return input_.substr(at_); }

 private:
  std::string input_;
  std::size_t at_ = 0;
  RecordedExchange& rec_;
};

class RecordingUpstream final : public tunnel::ProxyUpstream {
 public:
  RecordingUpstream(bool open_ok, ScriptedClient& client, RecordedExchange& rec)
      : open_ok_(open_ok), client_(client), rec_(rec) {}
  asio::awaitable<tunnel::StepResult> open(std::string host, std::uint16_t port) override {
    rec_.opened.push_back(host + ":" + std::to_string(port));
    if (!open_ok_) co_return std::unexpected(std::string("open refused"));
    co_return tunnel::StepResult{};
  }
  asio::awaitable<tunnel::StepResult> send(std::string bytes) override {
    rec_.upstream += bytes;
    co_return tunnel::StepResult{};
  }
  asio::awaitable<void> relay() override {
    rec_.relayed = client_.rest();
    co_return;
  }
  std::string peer() const override { return "127.0.0.1:5555"; }
  void log(std::string_view, std::string_view event, std::optional<std::string> target,
           std::optional<std::string> message) override {
    rec_.events.push_back(std::string(event) + " " + target.value_or("-") + " " + message.value_or("-"));
  }

 private:
  bool open_ok_;
  ScriptedClient& client_;
  RecordedExchange& rec_;
};

// Runs one client script through the proxy protocols to its end.
inline RecordedExchange run_exchange(const std::string& input, bool open_ok) {
  RecordedExchange rec;
  asio::io_context io;
  ScriptedClient client(input, rec);
  RecordingUpstream upstream(open_ok, client, rec);
  auto task = [&]() -> asio::awaitable<void> {
    auto r = co_await tunnel::proxy_connection(client, upstream);
    rec.result = r ? "" : r.error();
  };
  asio::co_spawn(io, task(), asio::detached);
  io.run();
  return rec;
}

}  // namespace tessaline::test
