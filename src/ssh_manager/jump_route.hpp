// The route through a jump host: a direct-tcpip channel of the jump host's connection, bridged to
// one end of a socket pair whose other end becomes the target connection's socket.
#pragma once

#include <cstdint>
#include <string>

#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::ssh {

inline constexpr const char* kJumpOriginator = "127.0.0.1";

// The descriptor to hand to the target's SSH session. The bridge task keeps the channel (and so
// the jump connection's core) alive until either side ends.
asio::awaitable<SshResult<int>> open_jump_tunnel(SshConnection& jump, std::string target_host,
                                                 std::uint16_t target_port);

// Relays bytes both ways between a channel and a local stream socket until both directions end.
asio::awaitable<void> bridge_channel(std::shared_ptr<SshChannel> channel, asio::local::stream_protocol::socket socket);

}  // namespace tessaline::ssh
