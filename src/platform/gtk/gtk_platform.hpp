// The desktop's opener and native file dialogs. Calls may come from any thread: the work is
// done on the main thread while the caller waits.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"

namespace tessaline::platform {

class GtkPlatform final : public PlatformServices {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> reveal_path(const std::filesystem::path& path) override;
  std::optional<std::filesystem::path> pick_folder(const std::string& title) override;
  std::optional<std::filesystem::path> pick_open_file(const std::string& title,
                                                      const std::vector<FileFilter>& filters) override;
  std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::vector<FileFilter>& filters,
                                                      const std::string& suggested_name) override;
};

}  // namespace tessaline::platform
