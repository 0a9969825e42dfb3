// The monitor's own SSH connection to a server: direct, through the server's SOCKS5 proxy or
// through its HTTP CONNECT proxy; only host keys already stored in the profile are accepted (the
// monitor never asks anyone), and one login method is tried: the key when there is one, else the
// password. Never shared with the user's sessions. The steps are the connection layer's pipeline;
// the monitor brings its own settings (the library's configuration, its time-outs and proxy
// ports), its host-key rule and its texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "ssh_manager/connect_target.hpp"
#include "ssh_manager/ssh_manager.hpp"
#include "vault/vault.hpp"

namespace tessaline::monitor {

inline constexpr std::uint16_t kMonitorSocks5DefaultPort = 1080;
inline constexpr std::uint16_t kMonitorHttpProxyDefaultPort = 8080;
// A kept connection that has carried nothing for this long is given up and made anew.
inline constexpr std::chrono::seconds kMonitorIdleLimit{30};

// Each transport step gets `connect_timeout_secs`, the handshake twice that.
asio::awaitable<std::expected<std::shared_ptr<ssh::SshConnection>, std::string>> connect_monitor_session(
    const ssh::ConnectTarget& target, std::uint64_t connect_timeout_secs,
    const std::shared_ptr<vault::ConnectionLock>& conn);

}  // namespace tessaline::monitor
