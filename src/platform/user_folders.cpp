#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/startup.hpp"

namespace tessaline::platform {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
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
