// The application handle that commands receive: managed states, the runtime, event emission, the
// platform services (opener, dialogs) and the hooks the composition root installed in it. The
// composition root's start-up builds one over the parts its host (the window, the test bridge)
// gives.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/hook_slot.hpp"
#include "lib/runtime.hpp"
#include "lib/states.hpp"

namespace tessaline {

// Receives every event for the page; must be callable from any thread, and keeps emission order.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is an encoded JSON value.
  virtual void emit(std::string_view name, std::string payload_json) = 0;

  // The one watcher of the page that hears these events, installed at start-up. The host tells it
  // whenever that page changes (a page loaded anew, an event stream opened or closed), from any
  // thread, with whether a page hears the events now.
  void watch_page(std::function<void(bool listening)> watcher) {
    std::lock_guard lock(page_mutex_);
    page_watcher_ = std::move(watcher);
  }
  void tell_page_changed(bool listening) {
    std::function<void(bool)> watcher;
    {
      std::lock_guard lock(page_mutex_);
      watcher = page_watcher_;
    }
    if (watcher) watcher(listening);
  }

 private:
  std::mutex page_mutex_;
  std::function<void(bool)> page_watcher_;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Native services of the desktop. The dialog calls block the calling thread until the user
// closes the dialog, so callers run them on the blocking pool.
class PlatformServices {
 public:
  virtual ~PlatformServices() = default;
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
  virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
  virtual std::expected<void, std::string> reveal_path(const std::filesystem::path& path) = 0;
  virtual std::optional<std::filesystem::path> pick_folder(const std::string& title) = 0;
  virtual std::optional<std::filesystem::path> pick_open_file(const std::string& title,
                                                              const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::filesystem::path> pick_save_file(const std::string& title,
                                                              const std::vector<FileFilter>& filters,
                                                              const std::string& suggested_name) = 0;
};

// Outside addresses the back end talks to. The window uses the built-in defaults; the test bridge
// points them at loopback.
struct Endpoints {
  std::string cloud_base_url;
  std::string release_api_base_url;
  // A certificate authority trusted besides the system's roots, for a local HTTPS stand-in.
  std::string extra_ca_file;
  // Plain http://127.0.0.1 addresses are accepted too (the test bridge); the window keeps HTTPS.
  bool allow_loopback_http = false;
};

class App {
 public:
  App(Runtime& runtime, EventSink& events, PlatformServices& platform, std::filesystem::path data_dir,
      Endpoints endpoints);

  Runtime& runtime() { return runtime_; }
  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }
  // The hooks through which a lower subsystem starts work of a higher one (lib/hook_slot.hpp).
  HookSlots& hooks() { return hooks_; }
  const HookSlots& hooks() const { return hooks_; }
  PlatformServices& platform() { return platform_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const Endpoints& endpoints() const { return endpoints_; }

  void emit(std::string_view name, std::string payload_json) { events_.emit(name, std::move(payload_json)); }
  // Installs the one watcher of the page that hears the events (EventSink::watch_page).
  void watch_page(std::function<void(bool listening)> watcher) { events_.watch_page(std::move(watcher)); }
  // For notices whose loss must not end the task that sends them (terminal output, log lines,
  // prompts, disconnects): an emission that fails is dropped.
  void emit_noexcept(std::string_view name, std::string payload_json) noexcept;
  // The same for a payload still to be encoded; a failure to encode it is dropped too.
  void emit_json_noexcept(std::string_view name, const nlohmann::json& payload) noexcept;

  template <NamedState T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

 private:
  Runtime& runtime_;
  EventSink& events_;
  PlatformServices& platform_;
  std::filesystem::path data_dir_;
  Endpoints endpoints_;
  StateRegistry states_;
  HookSlots hooks_;
};

}  // namespace tessaline
