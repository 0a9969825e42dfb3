// Docker tools: the live container log streams, keyed by stream id.
#pragma once

#include "lib/runtime.hpp"

#include <map>
#include <memory>
#include <string>

namespace tessaline::docker {

struct LogStream;  // a running container log stream

struct DockerStreams {
  static constexpr const char* kStateName = "tessaline_lib::docker::DockerStreams";
  explicit DockerStreams(asio::any_io_executor ex) : streams(make_shared_locked<std::map<std::string, std::shared_ptr<LogStream>>>(ex)) {}
  Shared<std::map<std::string, std::shared_ptr<LogStream>>> streams;
};

}  // namespace tessaline::docker
