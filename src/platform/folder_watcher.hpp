// Watches one folder on a thread of its own and reports changes in batches: a batch goes out once
// the folder has been quiet for the debounce time, so one save by an editor, which may write,
// rename and touch several times, arrives as one batch.
//
// A folder, not a file, is watched because editors save by writing a new file and renaming it over
// the old one: a watch on the old file would end with its first save. The caller filters the
// batch by the names it cares about.
//
// A tree watch covers the folder and every folder below it, those made or moved in later
// included; its batches carry each changed path once, in the order of its first change.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/unique_fd.hpp"

namespace tessaline::platform {

struct FolderChange {
  std::string name;            // the entry's name in its folder; empty for a change of the watched folder itself
  std::filesystem::path path;  // the entry's full path; the watched folder itself for an empty name
};

class FolderWatcher {
 public:
  // Called on the watcher's thread with each non-empty batch; must not block for long and must not
  // destroy the watcher.
  using BatchHandler = std::function<void(std::vector<FolderChange>)>;
  // Called on the watcher's thread when a tree watch lost changes or could not follow a new
  // folder; watching goes on.
  using ErrorHandler = std::function<void(std::string)>;

  // Sets up the notification source and starts the thread; nothing is watched yet.
  static std::expected<std::unique_ptr<FolderWatcher>, std::string> create(std::chrono::milliseconds debounce,
                                                                           BatchHandler on_batch,
                                                                           ErrorHandler on_error = {});
  ~FolderWatcher();  // stops the thread and waits for it
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Starts watching `folder`; the system's error text ("{} (os error {})") when it cannot. The
  // removal or move of the folder itself is reported as a change with an empty name, after which
  // nothing more is reported.
  std::expected<void, std::string> watch(const std::filesystem::path& folder);
  // Starts watching `root` and every folder below it. The end of `root` itself is reported as for
  // watch(); the end of a folder below it is reported by its parent under its name.
  std::expected<void, std::string> watch_tree(const std::filesystem::path& root);

 private:
  FolderWatcher(UniqueFd notify_fd, UniqueFd wake_fd, std::chrono::milliseconds debounce, BatchHandler on_batch,
                ErrorHandler on_error);
  void run();
  // Adds `folder` and the folders below it to the tree watch; errors go to the error handler.
  void follow_tree(const std::filesystem::path& folder);
  void forget_tree(const std::filesystem::path& folder);
  void report_error(std::string text);

  UniqueFd notify_fd_;
  UniqueFd wake_fd_;
  std::chrono::milliseconds debounce_;
  BatchHandler on_batch_;
  ErrorHandler on_error_;
  // Watch descriptor to its folder, and which descriptors are roots (watch() and watch_tree()).
  std::mutex folders_mutex_;
  std::map<int, std::filesystem::path> folders_;
  std::map<int, bool> roots_;  // root descriptor to "is a tree"
  std::thread thread_;
};

}  // namespace tessaline::platform
