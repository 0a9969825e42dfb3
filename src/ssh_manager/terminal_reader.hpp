// The reader of one interactive terminal: shell output to the page as batched "terminal-output-"
// events, queued keystrokes and size changes to the channel, and one "terminal-closed-" at its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

// A batch goes out once it holds more than this many bytes (256 KiB or more) ...
inline constexpr std::size_t kTerminalFlushBytes = 262'143;
// ... or this long after its first byte.
inline constexpr std::chrono::milliseconds kTerminalFlushDelay{8};
// The flush timer is parked this far ahead while the buffer is empty.
inline constexpr std::chrono::seconds kTerminalIdleDeadline{86'400};

// Emits the buffer as one "terminal-output-{id}" event (a JSON string of its Base64 text) and
// empties it, keeping its capacity. An empty buffer emits nothing; a failed emission is ignored.
void emit_terminal_output(App& app, const std::string& terminal_id, std::vector<std::uint8_t>& buffer);

// The two registry ends of a terminal: senders handed to SshState, whose last copy closes the
// channel for the reader when it goes, and the receiving channels the reader keeps.
struct TerminalEnds {
  std::shared_ptr<Channel<TerminalInput>> input_sender;
  std::shared_ptr<Channel<TerminalSize>> size_sender;
  std::shared_ptr<Channel<TerminalInput>> input;
  std::shared_ptr<Channel<TerminalSize>> size;
};
TerminalEnds make_terminal_ends(asio::any_io_executor ex);

// Stores the latest size in a terminal's size cell, replacing a value the reader has not taken.
// False when the reader has ended.
bool store_terminal_size(Channel<TerminalSize>& cell, TerminalSize size);

// Starts the reader task; nobody waits for it.
void start_terminal_reader(App& app, std::string terminal_id, std::shared_ptr<SshChannel> channel,
                           std::shared_ptr<Channel<TerminalInput>> input, std::shared_ptr<Channel<TerminalSize>> size);

}  // namespace tessaline::ssh
