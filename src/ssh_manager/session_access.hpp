// The one road by which other folders reach a connected session: its connection, the connection
// that does a companion's work for it, and a command line run on a new exec channel of it. Each
// lookup takes the registry's lock alone and never holds it across a network step; a channel
// belongs to its opener, who drops it when done.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime.hpp"
#include "ssh_manager/remote_exec.hpp"
#include "ssh_manager/session_id.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

// The answer of every command that finds no connection for its session id.
inline constexpr std::string_view kSessionNotConnected = "Session not connected";

// A new shared reference to the connection registered under the exact id, or
// "Session not connected".
asio::awaitable<std::expected<std::shared_ptr<SshConnection>, std::string>> find_session(SshState& state,
                                                                                         const std::string& session_id);

// The id whose connection does `role`'s work for `id`: the companion's when `id` names a primary
// session and `registered` accepts the companion's id, else `id`'s own.
template <class Registered>
SessionId companion_or_own(const SessionId& id, SessionRole role, Registered&& registered) {
  if (id.is_primary()) {
    SessionId companion = id.companion(role);
    if (registered(companion)) return companion;
  }
  return id;
}

// Opens a session channel and sends the command line unchanged as its exec request. The server's
// reply to the request is not awaited: it arrives among the channel's messages, which the readers
// skip. Fails with the SSH library's text.
asio::awaitable<std::expected<std::shared_ptr<SshChannel>, std::string>> start_exec(SshConnection& connection,
                                                                                    const std::string& command);

// What one command printed on standard output, read under its caller's limits.
struct SessionRun {
  std::vector<std::uint8_t> out;
  bool timed_out = false;  // the time limit passed first; what was read by then is in `out`
};

// Finds the session, runs `command` on a new exec channel and reads its standard output under
// `limits` for at most `time_limit`, counted from the exec request. Errors: "Session not
// connected" and the SSH library's texts; the caller words its own time-out.
asio::awaitable<std::expected<SessionRun, std::string>> run_on_session(SshState& state, std::string session_id,
                                                                       std::string command, ReaderLimits limits,
                                                                       std::chrono::steady_clock::duration time_limit);

}  // namespace tessaline::ssh
