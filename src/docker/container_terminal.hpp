// A shell inside a Docker container as a terminal of the session: "docker exec -it" on an exec
// channel with a pseudo-terminal, registered in the terminal maps of SshState like an ordinary
// terminal, so the terminal commands and the "terminal-output-"/"terminal-closed-" events serve it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "lib/app.hpp"

namespace tessaline::docker {

struct ContainerTerminalRequest {
  std::string session_id;
  std::string terminal_id;
  std::string container;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  bool use_sudo = false;
};

asio::awaitable<std::expected<void, std::string>> open_container_terminal(App& app, ContainerTerminalRequest request);

}  // namespace tessaline::docker
