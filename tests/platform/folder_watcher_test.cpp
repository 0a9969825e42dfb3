#include "platform/folder_watcher.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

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

}  // namespace
}  // namespace tessaline::platform
