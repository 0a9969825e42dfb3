// The engine of one running mirror: its own SFTP session, the scan, the initial sync with a few
// transfers at a time, then the watch of the local folder that carries every local change to the
// server until the mirror is stopped. After the initial sync a mirror runs one way, local to
// remote: a local change overwrites the remote copy whatever the conflict rule says.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "mirror/mirror_registry.hpp"

namespace tessaline::mirror {

struct WorkerInputs {
  App* app = nullptr;
  std::string session_id;
  std::string mirror_id;
  std::shared_ptr<ssh::SshConnection> conn;
  MirrorSpec spec;
  MirrorStatus status;
  MirrorStopReceiver stop;
};

// Success when it was stopped or its watch ended; the error text when it could not go on.
asio::awaitable<std::expected<void, std::string>> mirror_worker(WorkerInputs in);

}  // namespace tessaline::mirror
