#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "lib/startup.hpp"

namespace tessaline::platform {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

namespace {

// One "XDG_<NAME>_DIR=\"$HOME/...\"" line of user-dirs.dirs: the value between the quotes, with a
// leading "$HOME" standing for the home folder and backslash escapes taken literally.
std::optional<std::filesystem::path> read_user_dir(const std::filesystem::path& file, std::string_view key,
                                                   const std::filesystem::path& home) {
  std::ifstream in(file);
  std::string line;
  std::string prefix(key);
  prefix += "=\"";
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
    std::string_view rest = std::string_view(line).substr(start + prefix.size());
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (rest[i] == '"') {
        closed = true;
        break;
      } else {
        value += rest[i];
      }
    }
    if (!closed) continue;
    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      found = home / std::filesystem::path(value.substr(kHome.size())).relative_path();
    } else if (!value.empty() && value.front() == '/') {
      found = std::filesystem::path(value);
    }
  }
  return found;  // the last line for the key wins, as the desktop reads the file
}

}  // namespace

std::optional<std::filesystem::path> desktop_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  std::filesystem::path config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
    config = x;
  } else {
    config = *home / ".config";
  }
  auto dir = read_user_dir(config / "user-dirs.dirs", "XDG_DESKTOP_DIR", *home);
  // "$HOME/" alone means the desktop has no folder of its own.
  if (dir && *dir == *home / "") return std::nullopt;
  return dir;
}

std::filesystem::path default_data_dir() {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
    base = x;
  } else if (auto h = home_dir()) {
    base = *h / ".local" / "share";
  } else {
    base = std::filesystem::temp_directory_path();
  }
  return base / kAppIdentifier;
}

}  // namespace tessaline::platform
