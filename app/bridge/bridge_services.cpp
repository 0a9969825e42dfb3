/*
 * Answers desktop requests without touching a desktop: each one is appended to a JSON list under
 * the object's mutex. The opener calls report success at once, whether or not the target exists.
 * The pickers build a record and pass it to one shared helper, which logs it and takes the next
 * scripted answer, so a test has to queue its answers before the dialog is asked for.
 */
#include "bridge/bridge_services.hpp"

namespace tessaline::bridge {

std::expected<void, std::string> RecordingPlatform::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(Json{{"kind", "url"}, {"target", url}});
  return {};
}

std::expected<void, std::string> RecordingPlatform::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back(Json{{"kind", "path"}, {"target", path.string()}});
  return {};
}

std::expected<void, std::string> RecordingPlatform::reveal_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back(Json{{"kind", "reveal"}, {"target", path.string()}});
  return {};
}

namespace {

Json filters_json(const std::vector<FileFilter>& filters) {
  Json out = Json::array();
  for (const auto& f : filters) out.push_back(Json{{"extensions", f.extensions}, {"name", f.name}});
  return out;
}

}  // namespace

// Logging and taking the answer share one lock, so answers go out in the order the dialogs were
// recorded. A queued none is used up like any other answer: with none and then /tmp/a queued, the
// first dialog is cancelled, the second gives /tmp/a and the third is cancelled again.
std::optional<std::filesystem::path> RecordingPlatform::answer_dialog(Json record) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(std::move(record));
  if (script_.empty()) return std::nullopt;  // an unscripted dialog is cancelled
  auto a = std::move(script_.front());
  script_.pop_front();
  if (!a) return std::nullopt;
  return std::filesystem::path(*a);
}

std::optional<std::filesystem::path> RecordingPlatform::pick_folder(const std::string& title) {
  return answer_dialog(Json{{"kind", "folder"}, {"title", title}});
}

std::optional<std::filesystem::path> RecordingPlatform::pick_open_file(const std::string& title,
                                                                       const std::vector<FileFilter>& filters) {
  return answer_dialog(Json{{"filters", filters_json(filters)}, {"kind", "open"}, {"title", title}});
}

std::optional<std::filesystem::path> RecordingPlatform::pick_save_file(const std::string& title,
                                                                       const std::vector<FileFilter>& filters,
                                                                       const std::string& suggested) {
  return answer_dialog(
      Json{{"filters", filters_json(filters)}, {"kind", "save"}, {"suggested", suggested}, {"title", title}});
}

void RecordingPlatform::script_dialog(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(answer));
}

// The return value is built before the lock is released, so no append can cut into it.
Json RecordingPlatform::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

Json RecordingPlatform::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void RecordingWindow::record(std::string op) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(op));
}

Json RecordingWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace tessaline::bridge
