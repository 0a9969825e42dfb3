#include "platform/folder_watcher.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>

#include "test_support/waits.hpp"

namespace tessaline::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the batches the watcher hands over.
struct Batches {
  std::mutex mutex;
  std::vector<std::vector<std::string>> seen;

  FolderWatcher::BatchHandler handler() {
    return [this](std::vector<FolderChange> batch) {
      std::vector<std::string> names;
      for (auto& c : batch) names.push_back(c.name);
      {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(names));
      }
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  // Waits for a batch from the `from`-th on that names `name`; a busy machine may split one
  // burst of changes into several batches.
  bool wait_for_name(std::size_t from, const std::string& name) {
    return test::wait_until(
        [&] {
          std::lock_guard lock(mutex);
          for (std::size_t i = from; i < seen.size(); ++i) {
            if (std::find(seen[i].begin(), seen[i].end(), name) != seen[i].end()) return true;
          }
          return false;
        },
        60s);
  }
};

TEST(FolderWatcher, ReportsWritesRenamesOverAFileAndTheFolderGoing) {
  const fs::path dir = fs::temp_directory_path() / ("tessaline-watch-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  Batches batches;
  auto watcher = FolderWatcher::create(50ms, batches.handler());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch(dir));

  std::ofstream(dir / "notes.txt") << "one";
  ASSERT_TRUE(batches.wait_for_name(0, "notes.txt"));

  // An editor's save: a new file renamed over the old one. The watch on the folder outlives it.
  std::ofstream(dir / ".notes.txt.new") << "two";
  std::size_t before = batches.size();
  fs::rename(dir / ".notes.txt.new", dir / "notes.txt");
  ASSERT_TRUE(batches.wait_for_name(before, "notes.txt"));
  before = batches.size();
  std::ofstream(dir / "notes.txt", std::ios::app) << "three";
  ASSERT_TRUE(batches.wait_for_name(before, "notes.txt"));

  before = batches.size();
  fs::remove_all(dir);
  EXPECT_TRUE(batches.wait_for_name(before, "")) << "the folder itself went";

  EXPECT_FALSE(FolderWatcher::create(50ms, batches.handler()).value()->watch(dir / "missing"));
}

// Collects the full paths of a tree watch's batches, and its errors.
struct TreeBatches {
  std::mutex mutex;
  std::vector<std::vector<std::string>> seen;
  FolderWatcher::BatchHandler handler() {
    return [this](std::vector<FolderChange> batch) {
      std::vector<std::string> paths;
      for (auto& c : batch) paths.push_back(c.path.string());
      std::lock_guard lock(mutex);
      seen.push_back(std::move(paths));
    };
  }
  bool wait_for_path(const std::string& path) {
    return test::wait_until(
        [&] {
          std::lock_guard lock(mutex);
          for (const auto& b : seen)
            if (std::find(b.begin(), b.end(), path) != b.end()) return true;
          return false;
        },
        60s);
  }
  bool each_path_once() {
    std::lock_guard lock(mutex);
    for (const auto& b : seen) {
      std::set<std::string> unique(b.begin(), b.end());
      if (unique.size() != b.size()) return false;
    }
    return true;
  }
};

TEST(FolderWatcher, TreeWatchFollowsFoldersMadeAndMovedIn) {
  const fs::path dir = fs::temp_directory_path() / ("tessaline-tree-" + std::to_string(::getpid()));
  const fs::path outside = dir.string() + "-outside";
  fs::remove_all(dir);
  fs::remove_all(outside);
  fs::create_directories(dir / "old/deeper");
  fs::create_directories(outside / "pack");
  TreeBatches batches;
  std::vector<std::string> errors;
  auto watcher = FolderWatcher::create(50ms, batches.handler(), [&](std::string e) { errors.push_back(e); });
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch_tree(dir));

  // A folder that was there before the watch began.
  std::ofstream(dir / "old/deeper/a.txt") << "a";
  ASSERT_TRUE(batches.wait_for_path((dir / "old/deeper/a.txt").string()));
  // A folder made after it: its own changes are followed too.
  fs::create_directories(dir / "new");
  ASSERT_TRUE(batches.wait_for_path((dir / "new").string()));
  std::ofstream(dir / "new/b.txt") << "b";
  ASSERT_TRUE(batches.wait_for_path((dir / "new/b.txt").string()));
  // A folder moved in is reported under its new name and followed below it.
  fs::rename(outside / "pack", dir / "pack");
  ASSERT_TRUE(batches.wait_for_path((dir / "pack").string()));
  std::ofstream(dir / "pack/c.txt") << "c";
  ASSERT_TRUE(batches.wait_for_path((dir / "pack/c.txt").string()));
  // A folder moved out is no longer reported on; the tree's later changes still are.
  fs::rename(dir / "pack", outside / "gone");
  ASSERT_TRUE(batches.wait_for_path((dir / "pack").string()));
  std::ofstream(outside / "gone/d.txt") << "d";
  std::ofstream(dir / "e.txt") << "e";
  ASSERT_TRUE(batches.wait_for_path((dir / "e.txt").string()));
  {
    std::lock_guard lock(batches.mutex);
    for (const auto& b : batches.seen)
      for (const auto& p : b) EXPECT_EQ(p.find("d.txt"), std::string::npos) << p;
  }
  EXPECT_TRUE(batches.each_path_once());
  EXPECT_TRUE(errors.empty());
  watcher->reset();
  fs::remove_all(dir);
  fs::remove_all(outside);
}

}  // namespace
}  // namespace tessaline::platform
