// Turning connection failures into messages a user can act on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::ssh {

enum class ConnectFailureKind {
  AuthRejected,
  NoCommonAlgorithm,
  HostKeyRejected,
  DroppedMidHandshake,
  NoResponse,
  Unreachable,
  Unrecognised,
};

ConnectFailureKind classify_ssh_error(const SshError& error);
// `target` is "{host}:{port}".
std::string failure_message(ConnectFailureKind kind, std::string_view target);
// A transport failure (an operating-system or proxy error text) on the step named by `label`.
std::string classify_net_error(std::string_view error, std::string_view host, std::int32_t port,
                               std::string_view label);

// Lower-cases the whole text, non-ASCII letters included.
std::string lower_case(std::string_view text);

}  // namespace tessaline::ssh
