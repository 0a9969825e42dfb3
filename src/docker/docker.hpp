// Docker tools: listings, container actions, Compose, followed container logs and terminals
// inside containers, all run over connected sessions; and the live log streams, keyed by stream id.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"

namespace tessaline::docker {

struct LogStream;  // a running container log stream

struct DockerStreams {
  static constexpr const char* kStateName = "tessaline_lib::docker::DockerStreams";
  explicit DockerStreams(asio::any_io_executor ex)
      : streams(make_shared_locked<std::map<std::string, std::shared_ptr<LogStream>>>(ex)) {}
  Shared<std::map<std::string, std::shared_ptr<LogStream>>> streams;
};

// The Docker commands, the log streams and the container terminal.
void register_commands(CommandTable& t);

}  // namespace tessaline::docker
