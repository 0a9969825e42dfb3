// Followed container logs: "docker logs -f" on an exec channel of a session, its text forwarded to
// the page as "docker-logs-{id}" events, batched per 30 ms tick or per 256 KiB, and one
// "docker-logs-closed-{id}" when the stream ends by itself. Streams are kept in DockerStreams by a
// stream id the page chooses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "docker/docker.hpp"
#include "lib/app.hpp"
#include "lib/channels.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::docker {

inline constexpr std::chrono::milliseconds kDockerLogTick{30};
inline constexpr std::size_t kDockerLogFlushBytes = 262'144;
inline constexpr std::size_t kDockerLogReadBytes = 8'192;
inline constexpr std::uint64_t kLogStreamProbeTimeoutSecs = 10;

// The handle through which a stream's task is stopped from outside. Stopping it is final: the task
// ends at its next wait without flushing or announcing anything.
struct LogStream {
  explicit LogStream(asio::any_io_executor ex) : stop_signal(make_bounded<bool>(ex, 1)) {}
  void abort() {
    stopped = true;
    stop_signal->close();
  }
  std::atomic<bool> stopped{false};
  std::shared_ptr<Channel<bool>> stop_signal;
};

// Emits the pending bytes that form whole text and keeps the rest at the front. A flush that is
// not final stops after the first ill-formed sequence and keeps a character cut at the end, so
// split characters arrive whole; but once the pending bytes reach the size threshold (output
// that is mostly not text), everything but a cut character goes out, so they stay bounded.
void flush_docker_logs(App& app, const std::string& event, std::vector<std::uint8_t>& pending, bool final_flush);

// Starts a stream. A stream still registered under the same id is stopped first, so no id ever
// leads to a stream that can no longer be stopped.
asio::awaitable<std::expected<void, std::string>> start_docker_log_stream(App& app, std::string session_id,
                                                                          std::string stream_id, std::string container,
                                                                          std::uint32_t tail);
asio::awaitable<void> stop_docker_log_stream(DockerStreams& streams, const std::string& stream_id);

}  // namespace tessaline::docker
