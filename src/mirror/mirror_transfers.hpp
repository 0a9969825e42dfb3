// Single files between a mirror's two folders, over the mirror's own SFTP session. Data go to a
// ".tessaline-tmp" sibling of the target first and reach the target's name only by one rename, so
// the target never holds a partly written file. Nothing here logs or counts: the worker turns the
// results into counters and log lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "file_manager/sftp/sftp_client.hpp"
#include "mirror/mirror_records.hpp"

namespace tessaline::mirror {

// Set when the mirror stops: a running copy ends at its next piece and removes its temporary file.
using TransferCancel = std::shared_ptr<std::atomic<bool>>;

// The remote folders that the initial sync has already found or made, shared by its transfers so
// that a tree of many files does not ask the server about the same folders once per file. Only
// the initial sync keeps one: it writes a whole tree in one go, while the watch phase looks again
// every time, since others may have removed folders on the server in the meantime. A folder that
// went away during the initial sync shows as a temporary file that cannot be opened; its prefixes
// are then asked about once more.
class KnownRemoteFolders {
 public:
  bool contains(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return folders_.contains(path);
  }
  void add(const std::string& path) {
    std::lock_guard lock(mutex_);
    folders_.insert(path);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string> folders_;
};

// Makes `remote_dir` and every missing parent (the path is taken as absolute); "mkdir {}: {}".
// With `known`, the prefixes in it are taken as there and those found or made are added to it.
asio::awaitable<std::expected<void, std::string>> mirror_ensure_remote_dir(sftp::SftpClient& sftp,
                                                                           std::string remote_dir,
                                                                           KnownRemoteFolders* known = nullptr);

// Copies a local file to `remote_path` through its temporary sibling. With `known`, the remote
// parent's prefixes are asked about only when `known` lacks them or the temporary file cannot be
// opened.
asio::awaitable<std::expected<void, std::string>> mirror_upload_file(
    sftp::SftpClient& sftp, asio::thread_pool& blocking, std::filesystem::path local_path, std::string remote_path,
    TransferCancel cancel = nullptr, KnownRemoteFolders* known = nullptr);

// Removes a remote file, or a folder when it is empty; succeeds when nothing is there any more.
// "rmdir {}: {}" or "rm {}: {}".
asio::awaitable<std::expected<void, std::string>> mirror_hard_delete(sftp::SftpClient& sftp, std::string remote);

struct TransferInput {
  std::shared_ptr<sftp::SftpClient> sftp;
  asio::thread_pool* blocking = nullptr;
  std::filesystem::path local_root;
  std::string remote_root;
  MirrorPlanEntry entry;
  bool download = false;
  TransferCancel cancel;
  std::shared_ptr<KnownRemoteFolders> known_folders;  // shared by the transfers of one initial sync
};

struct TransferOutcome {
  std::string path;
  std::string action;
  std::uint64_t size = 0;
  bool download = false;
  std::optional<std::string> error;  // none on success
};

// Carries out one plan entry of the initial sync.
asio::awaitable<TransferOutcome> mirror_transfer_task(TransferInput in);

}  // namespace tessaline::mirror
