// The one road by which the administration commands reach a remote host: a shell command line run
// on an exec channel of a session the user has already connected. Each call opens a channel of its
// own and releases it on every outcome; the session itself is never changed by a failure here.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "lib/runtime.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::admin {

inline constexpr std::string_view kSessionNotConnected = "Session not connected";

// A new shared reference to the session's connection, taken under the map lock alone.
asio::awaitable<std::expected<std::shared_ptr<ssh::SshConnection>, std::string>> find_session(
    ssh::SshState& state, const std::string& session_id);

// Opens a session channel and sends the command line unchanged as its exec request. The server's
// reply to the request is not awaited: it arrives among the channel's messages, which the readers
// skip. Fails with the SSH library's text.
asio::awaitable<std::expected<std::shared_ptr<ssh::SshChannel>, std::string>> start_exec(ssh::SshConnection& connection,
                                                                                         const std::string& command);

// Runs `command` and answers what it printed on standard output (at most 64 KiB, in whole reads;
// standard error is dropped, so callers that want it write "2>&1"). Only the reading is under
// `timeout_secs`; a command still running when it passes is left to the host.
asio::awaitable<std::expected<std::string, std::string>> run_session_command(ssh::SshState& state,
                                                                             std::string session_id,
                                                                             std::string command,
                                                                             std::uint64_t timeout_secs);

}  // namespace tessaline::admin
