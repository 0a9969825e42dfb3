#include "file_manager/executable_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>
#include <vector>

#include "file_manager/unicode_lower.hpp"
#include "lib/unique_fd.hpp"
#include "lib/utf8.hpp"
#include "platform/content_types.hpp"

namespace tessaline::file_manager {

namespace fs = std::filesystem;

namespace {

// Extensions that the desktops start as programs, or hand to an interpreter or installer, when a
// file is opened with its default application.
constexpr std::array<std::string_view, 40> kExecutableExtensions = {
    // Windows programs, installers, scripts and shortcuts.
    ".exe", ".com", ".bat", ".cmd", ".msi", ".msp", ".scr", ".pif", ".cpl", ".ps1", ".psm1", ".vbs", ".vbe", ".js",
    ".jse", ".wsf", ".wsh", ".hta", ".lnk", ".reg", ".jar", ".url", ".appref-ms", ".application",
    // Unix desktop launchers, scripts, self-running archives and packages.
    ".desktop", ".sh", ".bash", ".zsh", ".csh", ".run", ".appimage", ".command", ".py", ".pyw", ".pl", ".rb",
    ".flatpakref", ".deb", ".rpm", ".jnlp"};

// Content types that the desktops launch, install or run through an interpreter, matched exactly:
// the database makes JSON a sub-type of the executables and calls every text file "possibly
// executable", so neither the type tree nor that property is the rule here.
constexpr std::array<std::string_view, 31> kLaunchableTypes = {
    "application/x-desktop",
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-csh",
    "text/x-python",
    "text/x-python3",
    "application/x-perl",
    "application/x-ruby",
    "application/x-php",
    "text/x-tcl",
    "application/javascript",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-mswinurl",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-appimage",
    "application/x-iso9660-appimage",
    "application/x-ms-ne-executable",
    "application/vnd.appimage",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak",
    "application/x-bat",
    "application/x-msdos-program",
};

constexpr fs::perms kAnyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
// How much of a file the content checks look at.
constexpr std::size_t kHeadBytes = 4096;

// Blanks and dots at the end of a name are dropped by some file systems and desktops, so
// "run.desktop." and "run.desktop " are launchers too.
std::string_view normalised_name(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

// The first bytes of a regular file; none for anything else (a pipe would block the read).
std::optional<std::vector<std::uint8_t>> file_head(const fs::path& file) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> head(kHeadBytes);
  ssize_t n = ::read(fd.get(), head.data(), head.size());
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

bool starts_with(std::span<const std::uint8_t> head, std::string_view magic) {
  return head.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), head.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// A "[Desktop Entry]" group header on a line of its own, wherever it stands in the head.
bool holds_desktop_entry(std::span<const std::uint8_t> head) {
  const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  constexpr std::string_view kGroup = "[Desktop Entry]";
  for (auto at = text.find(kGroup); at != std::string_view::npos; at = text.find(kGroup, at + 1)) {
    if (at == 0 || text[at - 1] == '\n') return true;
  }
  return false;
}

}  // namespace

bool has_executable_extension(std::string_view name) {
  const std::string lower = lowercase_unicode(normalised_name(name));
  for (std::string_view ext : kExecutableExtensions) {
    if (lower.size() > ext.size() && lower.ends_with(ext)) return true;
  }
  return false;
}

bool is_launchable_content(std::string_view name, std::span<const std::uint8_t> head) {
  // Scripts run through the interpreter their first line names, programs by their magic.
  if (starts_with(head, "#!") ||
      starts_with(head,
                  "\x7f"
                  "ELF") ||
      starts_with(head, "MZ"))
    return true;
  if (holds_desktop_entry(head)) return true;
  auto type = platform::guess_content_type(normalised_name(name), head);
  if (!type) return false;
  for (std::string_view launchable : kLaunchableTypes) {
    if (platform::content_type_equals(*type, std::string(launchable))) return true;
  }
  return false;
}

std::optional<std::string> executable_open_refusal(const fs::path& file) {
  const std::string refusal = "Refusing to open executable file: " + lossy_utf8_per_byte(file.native());
  if (has_executable_extension(file.filename().native())) return refusal;
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (!ec && fs::is_regular_file(st) && (st.permissions() & kAnyExecute) != fs::perms::none) return refusal;
  if (auto head = file_head(file); head && is_launchable_content(file.filename().native(), *head)) return refusal;
  return std::nullopt;
}

}  // namespace tessaline::file_manager
