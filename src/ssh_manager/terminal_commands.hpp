// The terminal commands: open a shell with a pseudo-terminal on a connected session, hand it
// keystrokes and sizes, close it. Output and the end of a terminal reach the page as events of the
// terminal's reader.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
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

// Queues one block of input for the terminal once its turn has come; waits while the terminal's
// queue is full. An unknown terminal or an ended reader drops the bytes.
asio::awaitable<void> write_terminal_data(App& app, std::string terminal_id, TerminalInput data, std::uint64_t ticket);

void register_terminal_commands(CommandTable& t);

}  // namespace tessaline::ssh
