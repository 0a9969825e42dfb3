#include "file_manager/executable_files.hpp"

#include <array>
#include <string_view>

#include "file_manager/unicode_lower.hpp"
#include "lib/utf8.hpp"

namespace tessaline::file_manager {

namespace fs = std::filesystem;

namespace {

// Extensions that the desktops start as programs, or hand to an interpreter or installer, when a
// file is opened with its default application.
constexpr std::array<std::string_view, 29> kExecutableExtensions = {
    // Windows programs, installers, scripts and shortcuts.
    ".exe", ".com", ".bat", ".cmd", ".msi", ".msp", ".scr", ".pif", ".cpl", ".ps1", ".psm1", ".vbs", ".vbe", ".js",
    ".jse", ".wsf", ".wsh", ".hta", ".lnk", ".reg", ".jar",
    // Unix desktop launchers, scripts and self-running archives.
    ".desktop", ".sh", ".bash", ".zsh", ".csh", ".run", ".appimage", ".command"};

constexpr fs::perms kAnyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;

}  // namespace

bool has_executable_extension(std::string_view name) {
  const std::string lower = lowercase_unicode(name);
  for (std::string_view ext : kExecutableExtensions) {
    if (lower.size() > ext.size() && lower.ends_with(ext)) return true;
  }
  return false;
}

std::optional<std::string> executable_open_refusal(const fs::path& file) {
  const std::string refusal = "Refusing to open executable file: " + lossy_utf8(file.native());
  if (has_executable_extension(file.filename().native())) return refusal;
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (!ec && fs::is_regular_file(st) && (st.permissions() & kAnyExecute) != fs::perms::none) return refusal;
  return std::nullopt;
}

}  // namespace tessaline::file_manager
