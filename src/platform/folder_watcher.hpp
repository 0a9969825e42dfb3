// Watches one folder (not its sub-folders) on a thread of its own and reports changes in batches:
// a batch goes out once the folder has been quiet for the debounce time, so one save by an editor,
// which may write, rename and touch several times, arrives as one batch.
//
// A folder, not a file, is watched because editors save by writing a new file and renaming it over
// the old one: a watch on the old file would end with its first save. The caller filters the
// batch by the names it cares about.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaline::platform {

struct FolderChange {
  std::string name;  // the entry's name in the folder; empty for a change of the folder itself
};

class FolderWatcher {
 public:
  // Called on the watcher's thread with each non-empty batch; must not block for long and must not
  // destroy the watcher.
  using BatchHandler = std::function<void(std::vector<FolderChange>)>;

  // Sets up the notification source and starts the thread; nothing is watched yet.
  static std::expected<std::unique_ptr<FolderWatcher>, std::string> create(std::chrono::milliseconds debounce,
                                                                           BatchHandler on_batch);
  ~FolderWatcher();  // stops the thread and waits for it
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Starts watching `folder`; the system's error text ("{} (os error {})") when it cannot. The
  // removal or move of the folder itself is reported as a change with an empty name, after which
  // nothing more is reported.
  std::expected<void, std::string> watch(const std::filesystem::path& folder);

 private:
  FolderWatcher(int notify_fd, int wake_fd, std::chrono::milliseconds debounce, BatchHandler on_batch);
  void run();

  int notify_fd_;
  int wake_fd_;
  std::chrono::milliseconds debounce_;
  BatchHandler on_batch_;
  std::thread thread_;
};

}  // namespace tessaline::platform
