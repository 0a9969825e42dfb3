// Stand-ins for the desktop in the test bridge: the opener, the dialogs and the window record
// what they were asked, and the dialogs answer from a script that tests fill in.
#pragma once

#include <deque>
#include <mutex>

#include "lib/app.hpp"
#include "platform/builtin_commands.hpp"

namespace tessaline::bridge {

// The pickers share one script queue, whatever their kind, so a test must queue answers in the
// order the dialogs will open. Opened targets and dialogs go to separate lists, so the order
// between the two is not kept.
class RecordingPlatform final : public PlatformServices {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::optional<std::filesystem::path> pick_open_file(const std::string& title,
                                                      const std::vector<FileFilter>& filters) override;
  std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::vector<FileFilter>& filters,
                                                      const std::string& suggested_name) override;

  // Queues the answer of the next dialog: a path, or none for "cancelled".
  void script_dialog(std::optional<std::string> answer);
  Json opened() const;   // [{"kind": "url"|"path"|"reveal", "target": ...}]
  Json dialogs() const;  // [{"kind", "title", "filters", "suggested"}]

 private:
  // Takes the mutex itself, so a caller must not hold it already: std::mutex is not recursive.
  std::optional<std::filesystem::path> answer_dialog(Json record);
  // Guards the script and both lists; mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> script_;
  Json opened_ = Json::array();
  Json dialogs_ = Json::array();
};

// Keeps just enough state for a getter to show what a setter did: after maximize(), is_maximized()
// gives true until unmaximize(). Focus, visibility, fullscreen and scale are fixed answers.
class RecordingWindow final : public platform::WindowControl {
 public:
  void minimize() override {
    record("minimize");
    minimized_ = true;
  }
  void maximize() override {
    record("maximize");
    maximized_ = true;
  }
  void unmaximize() override {
    record("unmaximize");
    maximized_ = false;
  }
  bool is_maximized() override { return maximized_; }
  bool is_minimized() override { return minimized_; }
  bool is_fullscreen() override { return false; }
  bool is_focused() override { return true; }
  bool is_visible() override { return true; }
  // Closing and destroying only leave an entry in the log; the recorded title, size and flags stay
  // as they were.
  void request_close() override { record("close"); }
  void destroy() override { record("destroy"); }
  void start_dragging() override { record("start_dragging"); }
  // The direction is joined to the name, so a d of "east" is logged as start_resize_dragging:east.
  void start_resize_dragging(const std::string& d) override { record("start_resize_dragging:" + d); }
  // The log entry leaves out the numbers; a test reads them back through inner_size() or
  // outer_size(), which are equal because no frame is modelled.
  void set_size(double w, double h) override {
    record("set_size");
    width_ = w;
    height_ = h;
  }
  void set_title(const std::string& t) override {
    title_ = t;
    record("set_title");
  }
  std::string title() override { return title_; }
  platform::Size inner_size() override { return {width_, height_}; }
  platform::Size outer_size() override { return {width_, height_}; }
  double scale_factor() override { return 1.0; }
  void set_close_listener(bool) override {}
  Json calls() const;

 private:
  void record(std::string op);
  mutable std::mutex mutex_;
  Json calls_ = Json::array();
  bool maximized_ = false, minimized_ = false;
  double width_ = 1080, height_ = 720;
  std::string title_ = "Tessaline";
};

}  // namespace tessaline::bridge
