// A FIFO for tests of readers that must refuse one. A reader that opens it anyway waits for a
// writer; after `patience` this helper becomes that writer again and again (hanging up at once), so
// such a reader sees an empty file and fails its assertion instead of hanging the suite.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tessaline::test {

class FifoWithWatchdog {
 public:
  explicit FifoWithWatchdog(std::filesystem::path path, std::chrono::seconds patience = std::chrono::seconds(15))
      : path_(std::move(path)) {
    ::mkfifo(path_.c_str(), 0600);
    thread_ = std::thread([this, patience] {
      std::unique_lock lock(mutex_);
      if (stop_cv_.wait_for(lock, patience, [this] { return stop_; })) return;
      while (!stop_) {
        // Succeeds only while a reader has the FIFO open.
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        stop_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
      }
    });
  }
  ~FifoWithWatchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    thread_.join();
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  FifoWithWatchdog(const FifoWithWatchdog&) = delete;
  FifoWithWatchdog& operator=(const FifoWithWatchdog&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tessaline::test
