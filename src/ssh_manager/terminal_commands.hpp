// The terminal commands: open a shell with a pseudo-terminal on a connected session, hand it
// keystrokes and sizes, close it. Output and the end of a terminal reach the page as events of the
// terminal's reader.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

inline constexpr const char* kTerminalType = "xterm-256color";

asio::awaitable<std::expected<void, std::string>> open_terminal(App& app, std::string session_id,
                                                                std::string terminal_id, std::uint32_t cols,
                                                                std::uint32_t rows);
asio::awaitable<void> resize_terminal(SshState& state, const std::string& terminal_id, TerminalSize size);
asio::awaitable<void> close_terminal(SshState& state, const std::string& terminal_id);

// Keeps the writes of each terminal in the order they arrived. Each write takes a ticket when its
// command arrives (on the dispatching thread, before its task starts) and queues its bytes only
// when the writes before it have queued theirs; tasks themselves may start in any order.
class TerminalWriteOrder {
 public:
  static constexpr const char* kStateName = "tessaline_lib::ssh_manager::TerminalWriteOrder";

  std::uint64_t take_ticket(const std::string& terminal_id);
  asio::awaitable<void> wait_turn(const std::string& terminal_id, std::uint64_t ticket);
  void finish_turn(const std::string& terminal_id, std::uint64_t ticket);

 private:
  struct Line {
    std::uint64_t next = 0;
    std::uint64_t serving = 0;
    std::map<std::uint64_t, std::shared_ptr<Channel<bool>>> waiting;
  };
  std::mutex mutex_;
  std::map<std::string, Line> lines_;
};

std::shared_ptr<TerminalWriteOrder> terminal_write_order(App& app);

// Queues one block of input for the terminal once its turn has come; waits while the terminal's
// queue is full. An unknown terminal or an ended reader drops the bytes.
asio::awaitable<void> write_terminal_data(App& app, std::string terminal_id, TerminalInput data, std::uint64_t ticket);

void register_terminal_commands(CommandTable& t);

}  // namespace tessaline::ssh
