// A started App for tests: runtime, managed states, the command table and recording stand-ins.
#pragma once

#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "compose.hpp"
#include "lib/startup.hpp"
#include "ssh_manager/ssh_state.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <unistd.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::test {

class RecordingEvents final : public EventSink {
 public:
  using Events = std::vector<std::pair<std::string, std::string>>;

  void emit(std::string_view name, std::string payload) override {
    {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), std::move(payload));
    }
    recorded.notify_all();
  }
  Events snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Waits until `done(events)` holds for what has been recorded, woken by every new event, so a
  // test waits for what an event stands for instead of sleeping. `done` runs under the sink's lock
  // and must not call back into it. False when `limit` passed first: the limit is only there so a
  // broken build fails instead of hanging.
  template <class Done>
  bool wait_until(Done done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return recorded.wait_for(lock, limit, [&] { return done(std::as_const(events)); });
  }
  std::mutex mutex;
  std::condition_variable recorded;
  Events events;
};

class StubPlatform final : public PlatformServices {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    opened.push_back(url);
    return {};
  }
  std::expected<void, std::string> open_path(const std::filesystem::path& p) override {
    opened.push_back(p.string());
    return {};
  }
  std::expected<void, std::string> reveal_path(const std::filesystem::path& p) override {
    opened.push_back(p.string());
    return {};
  }
  std::optional<std::filesystem::path> pick_folder(const std::string&) override { return next_dialog(); }
  std::optional<std::filesystem::path> pick_open_file(const std::string&, const std::vector<FileFilter>&) override {
    return next_dialog();
  }
  std::optional<std::filesystem::path> pick_save_file(const std::string&, const std::vector<FileFilter>&,
                                                      const std::string&) override {
    return next_dialog();
  }
  std::optional<std::filesystem::path> next_dialog() {
    if (dialog_answers.empty()) return std::nullopt;
    auto a = dialog_answers.front();
    dialog_answers.erase(dialog_answers.begin());
    return a;
  }
  std::vector<std::string> opened;
  std::vector<std::optional<std::filesystem::path>> dialog_answers;
};

struct TestApp {
  explicit TestApp(std::filesystem::path dir = {})
      : TestApp(std::move(dir), Endpoints{"http://127.0.0.1:9", "http://127.0.0.1:9", "", true}) {}
  // Outside services at the given addresses (local stand-ins).
  TestApp(std::filesystem::path dir, Endpoints endpoints)
      : owns_dir(dir.empty()),
        data_dir(dir.empty() ? fresh_data_dir() : dir),
        app(runtime, events, platform, data_dir, std::move(endpoints)),
        table(command_table()) {
    std::filesystem::create_directories(data_dir);
    build_app(app);
    run_setup_step(app);
  }

  ~TestApp() {
    // The runtime stops before the folder goes: connections still open end first.
    runtime.stop();
    if (owns_dir) {
      std::error_code ec;
      std::filesystem::remove_all(data_dir, ec);
    }
  }

  // A folder of its own for every TestApp, so tests in one process never see each other's files.
  static std::filesystem::path fresh_data_dir() {
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path() /
           ("tessaline-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  }

  // Dispatches and waits for the answer.
  CommandResult call(const std::string& name, Json args) {
    auto done = std::make_shared<std::promise<CommandResult>>();
    auto fut = done->get_future();
    dispatch_command(app, table, name, Args(name, std::move(args)), [done](CommandResult r) { done->set_value(std::move(r)); });
    if (fut.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return std::unexpected("test: no answer");
    return fut.get();
  }

  // Runs a coroutine on the runtime and waits for it.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(runtime.io(), std::move(task), asio::use_future).get();
  }

  bool owns_dir;
  Runtime runtime;
  RecordingEvents events;
  StubPlatform platform;
  std::filesystem::path data_dir;
  App app;
  const CommandTable& table;
};

}  // namespace tessaline::test
