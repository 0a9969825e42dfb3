// The one road by which the administration commands reach a remote host: a shell command line run
// on an exec channel of a session the user has already connected (the session's road of the
// connection layer). Each call opens a channel of its own and releases it on every outcome; the
// session itself is never changed by a failure here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "lib/runtime.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::admin {

// Runs `command` and answers what it printed on standard output (at most 64 KiB, in whole reads;
// standard error is dropped, so callers that want it write "2>&1"). Only the reading is under
// `timeout_secs`; a command still running when it passes is left to the host.
asio::awaitable<std::expected<std::string, std::string>> run_session_command(ssh::SshState& state,
                                                                             std::string session_id,
                                                                             std::string command,
                                                                             std::uint64_t timeout_secs);

}  // namespace tessaline::admin
