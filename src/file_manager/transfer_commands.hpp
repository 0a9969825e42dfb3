// The transfer commands: one file either way, a folder either way, and the cancel of a running
// transfer. Each transfer reports through "sftp-transfer-" events and answers when it has ended.
#pragma once

#include <string>

#include "file_manager/transfer_progress.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::sftp {
class SftpClient;
}

namespace tessaline::file_manager {

struct TransferRequest {
  std::string session_id;
  std::string remote_path;
  std::string local_path;
  bool overwrite = false;
};

// One folder transfer after its checks: what every phase reads and reports through.
struct FolderTransfer {
  App& app;
  const TransferRequest& req;
  sftp::SftpClient& client;
  asio::thread_pool& pool;
  const std::string& target;  // the folder it fills: a download's local one, an upload's remote root
  TransferEvents& ev;
  const RegisteredTransfer& reg;
};

asio::awaitable<CommandResult> download_file(App& app, TransferRequest req);
asio::awaitable<CommandResult> upload_file(App& app, TransferRequest req);
asio::awaitable<CommandResult> download_dir_recursive(App& app, TransferRequest req);
asio::awaitable<CommandResult> upload_dir_recursive(App& app, TransferRequest req);

void register_transfer_commands(CommandTable& t);

}  // namespace tessaline::file_manager
