// The engine of one running mirror: its own SFTP session, the scan, the initial sync with a few
// transfers at a time, then the watch of the local folder that carries every local change to the
// server until the mirror is stopped. After the initial sync a mirror runs one way, local to
// remote: a local change overwrites the remote copy whatever the conflict rule says.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "file_manager/sftp/sftp_client.hpp"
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

// The local root through the local path guard, resolved (the guard's refusal text otherwise).
asio::awaitable<std::expected<std::filesystem::path, std::string>> guard_mirror_root(asio::thread_pool& blocking,
                                                                                     std::string local);

// The remote root as an absolute path: a relative one is taken below the server's home folder.
asio::awaitable<std::expected<std::string, std::string>> resolve_remote_root(sftp::SftpClient& sftp,
                                                                             const std::string& remote);

// Success when it was stopped or its watch ended; the error text when it could not go on.
asio::awaitable<std::expected<void, std::string>> mirror_worker(WorkerInputs in);

}  // namespace tessaline::mirror
