// The local pane's commands: list, create, remove, rename, open and reveal local files, and the
// starting folders. Every path from the page passes the path guard first and the command then
// works on the path the guard answers. The file-system calls run on the blocking pool.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "file_manager/executable_files.hpp"
#include "file_manager/file_commands.hpp"
#include "file_manager/file_response_encoders.hpp"
#include "file_manager/path_guard.hpp"
#include "file_manager/unicode_lower.hpp"
#include "lib/utf8.hpp"
#include "platform/user_folders.hpp"

namespace tessaline::file_manager {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return lossy_utf8_per_byte(p.native()); }

// One entry from its own directory record: the link's own status, never its target's, so a
// link to a folder counts as not a folder.
std::optional<LocalFileEntry> local_entry(const fs::path& folder, const fs::directory_entry& entry) {
  struct stat st {};
  if (::lstat(entry.path().c_str(), &st) != 0) return std::nullopt;
  LocalFileEntry e;
  e.name = lossy_utf8_per_byte(entry.path().filename().native());
  e.path = shown(folder / entry.path().filename());
  e.is_dir = S_ISDIR(st.st_mode);
  e.size = static_cast<std::uint64_t>(st.st_size);
  // Times before 1970 have no place in the page's unsigned field.
  if (st.st_mtim.tv_sec >= 0) e.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  return e;
}

// Folders first; then by lower-cased name, byte by byte; equal names keep the folder's order.
void sort_local_listing(std::vector<LocalFileEntry>& entries) {
  std::vector<std::pair<std::string, LocalFileEntry>> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) keyed.emplace_back(lowercase_unicode(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
    return a.first < b.first;
  });
  entries.clear();
  for (auto& [key, e] : keyed) entries.push_back(std::move(e));
}

CommandResult local_list_dir(App&, const Args& args) {
  auto path = args.get<std::string>("path");
  if (!path) return fail(path.error());
  auto dir = guard_path(*path, false);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) return fail("Path is not a directory");
  fs::directory_iterator it(*dir, ec);
  if (ec) return fail("Failed to read directory: " + os_error_text(ec));
  std::vector<LocalFileEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto e = local_entry(*dir, *it)) entries.push_back(std::move(*e));
  }
  sort_local_listing(entries);
  return encode_local_listing_response(std::move(entries));
}

CommandResult local_create_dir(App&, const Args& args) {
  auto path = args.get<std::string>("path");
  if (!path) return fail(path.error());
  auto dir = guard_path(*path, true);
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail("Failed to create directory: " + os_error_text(ec));
  return ok_null();
}

CommandResult local_remove(App&, const Args& args) {
  auto path = args.get<std::string>("path");
  if (!path) return fail(path.error());
  auto is_dir = args.get<bool>("isDir");
  if (!is_dir) return fail(is_dir.error());
  // A link is removed itself: following it would empty the folder it points to.
  auto target = guard_entry_path(*path, false);
  if (!target) return fail(target.error());
  struct stat st {};
  const bool is_link = ::lstat(target->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (*is_dir && !is_link) {
    std::error_code ec;
    if (::lstat(target->c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return fail("Failed to remove directory: " + os_error_text(ENOTDIR));
    fs::remove_all(*target, ec);
    if (ec) return fail("Failed to remove directory: " + os_error_text(ec));
    return ok_null();
  }
  // unlink, not remove: a folder given as a file is refused rather than removed when empty.
  if (::unlink(target->c_str()) != 0) {
    const int err = errno;
    return fail((*is_dir ? "Failed to remove directory: " : "Failed to remove file: ") + os_error_text(err));
  }
  return ok_null();
}

CommandResult local_rename(App&, const Args& args) {
  auto from_text = args.get<std::string>("from");
  if (!from_text) return fail(from_text.error());
  auto to_text = args.get<std::string>("to");
  if (!to_text) return fail(to_text.error());
  // Either end may be a link: the link itself is moved or replaced, never what it points to.
  auto from = guard_entry_path(*from_text, false);
  if (!from) return fail(from.error());
  auto to = guard_entry_path(*to_text, true);
  if (!to) return fail(to.error());
  const fs::path parent = to->parent_path();
  struct stat st {};
  if (!parent.empty() && ::stat(parent.c_str(), &st) != 0) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("create destination parent " + shown(parent) + ": " + os_error_text(ec));
  }
  if (::rename(from->c_str(), to->c_str()) != 0) {
    const int err = errno;
    return fail("rename " + shown(*from) + " -> " + shown(*to) + ": " + os_error_text(err));
  }
  return ok_null();
}

CommandResult local_open_file(App& app, const Args& args) {
  auto path = args.get<std::string>("localPath");
  if (!path) return fail(path.error());
  auto file = guard_path(*path, false);
  if (!file) return fail(file.error());
  if (auto refusal = executable_open_refusal(*file)) return fail(std::move(*refusal));
  if (auto r = app.platform().open_path(*file); !r) return fail("Failed to open local file: " + r.error());
  return ok_null();
}

CommandResult local_open_in_explorer(App& app, const Args& args) {
  auto path = args.get<std::string>("localPath");
  if (!path) return fail(path.error());
  auto target = guard_path(*path, false);
  if (!target) return fail(target.error());
  std::error_code ec;
  const fs::path folder = fs::is_directory(*target, ec) ? *target : target->parent_path();
  if (auto r = app.platform().open_path(folder); !r) return fail("Failed to open folder: " + r.error());
  return ok_null();
}

// A folder the page can show: its path must be text.
std::optional<std::string> folder_text(const std::optional<fs::path>& dir) {
  if (!dir || !is_valid_utf8(dir->native())) return std::nullopt;
  return dir->string();
}

CommandResult local_home_dir(App&, const Args&) {
  auto home = folder_text(platform::home_dir());
  if (!home) return fail("Could not resolve home directory");
  return ok_json(*home);
}

CommandResult local_desktop_dir(App&, const Args&) {
  if (auto desktop = folder_text(platform::desktop_dir())) return ok_json(*desktop);
  if (auto home = folder_text(platform::home_dir())) return ok_json(*home);
  return fail("Could not resolve Desktop directory");
}

// The mobile build's quick folders; the desktop has none.
CommandResult android_quick_dirs(App&, const Args&) { return encode_quick_dirs_response({}); }
CommandResult android_default_local_dir(App&, const Args&) { return ok_json(""); }

}  // namespace

void register_local_file_commands(CommandTable& t) {
  t.add_spawned("local_list_dir", on_blocking_pool<local_list_dir>);
  t.add_spawned("local_create_dir", on_blocking_pool<local_create_dir>);
  t.add_spawned("local_remove", on_blocking_pool<local_remove>);
  t.add_spawned("local_rename", on_blocking_pool<local_rename>);
  t.add_spawned("local_open_file", on_blocking_pool<local_open_file>);
  t.add_spawned("local_open_in_explorer", on_blocking_pool<local_open_in_explorer>);
  t.add_spawned("local_home_dir", on_blocking_pool<local_home_dir>);
  t.add_spawned("local_desktop_dir", on_blocking_pool<local_desktop_dir>);
  t.add_spawned("android_quick_dirs", on_blocking_pool<android_quick_dirs>);
  t.add_spawned("android_default_local_dir", on_blocking_pool<android_default_local_dir>);
}

}  // namespace tessaline::file_manager
