/*
 * Checks which paths the guard accepts, what it resolves them to and how it words a refusal. One
 * part builds a real tree with links below the temp folder and runs a table through guard_path,
 * because links, missing names and system errors need a disk. The other part hands already
 * resolved strings, many in Windows form, to listed_path_refusal, which judges them by their text,
 * so the folders need not exist. Both compare whole messages, so a change of wording in the guard
 * has to be made here too.
 */
#include "file_manager/path_guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

namespace tessaline::file_manager {
namespace {

namespace fs = std::filesystem;

// The tail for a missing name. The prefix before it tells which step failed: "Invalid path: " for
// the path itself, "Invalid parent directory: " for the folder of a target yet to be created.
const std::string kNotFound = "No such file or directory (os error 2)";

// A folder of real files and links for the guard to resolve.
class PathGuardTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temp folder is made canonical first because the expected answers are built from root_.
    // If it were reached through a link, the guard would answer with the link's target and the
    // accepted rows would not match.
    root_ = fs::canonical(fs::temp_directory_path()) / ("tessaline-guard-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // Makes root_ as well, which the file and the links below need.
    fs::create_directories(root_ / "dir");
    fs::create_directories(root_ / ".config" / "autostart");
    fs::create_directories(root_ / "Library" / "LaunchAgents");
    std::ofstream(root_ / "file.txt") << "x";
    fs::create_directory_symlink(root_ / "dir", root_ / "dir_link");
    fs::create_directory_symlink(root_ / ".config" / "autostart", root_ / "startup_link");
    fs::create_directory_symlink("/", root_ / "root_link");
    // The target is never created, so the link exists as an entry but cannot be resolved.
    fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The join does not normalise, so "dir/../file.txt" or a trailing slash reaches the guard as
  // written. An absolute rel would replace root_ altogether.
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
};

TEST_F(PathGuardTree, AcceptsAndRefusesAsTheTableSays) {
  struct Case {
    std::string path;
    bool allow_missing;
    std::optional<std::string> accepted;  // the canonical path answered
    std::string refusal;                  // the error otherwise
  };
  const std::string T = root_.string();
  // Lets a row climb out of the tree and come back: "dir/../../<base>/file.txt" goes through dir,
  // root_ and the temp folder, then down into root_ again.
  const std::string base = root_.filename().string();
  // The rows with a NUL byte give their length, since a literal read as a C string would stop at
  // the NUL and lose the rest of the input.
  const Case cases[] = {
      // Roots, however they are reached.
      {"/", false, {}, "Refusing to operate on filesystem root: /"},
      {"/", true, {}, "Refusing to operate on filesystem root: /"},
      {"//", false, {}, "Refusing to operate on filesystem root: /"},
      {T + "/../../../../../../..", false, {}, "Refusing to operate on filesystem root: /"},
      {at("root_link"), false, {}, "Refusing to operate on filesystem root: /"},
      // Traversal resolves to where it lands.
      {at("dir/../file.txt"), false, T + "/file.txt", ""},
      {at("dir/../../" + base + "/file.txt"), false, T + "/file.txt", ""},
      {at("./dir/./"), false, T + "/dir", ""},
      // Links stand for their targets.
      {at("dir_link"), false, T + "/dir", ""},
      {at("dir_link/../file.txt"), false, T + "/file.txt", ""},
      // A target about to be created: its folder must exist; the name is kept as typed.
      {at("New File.TXT"), true, T + "/New File.TXT", ""},
      {at("New File.TXT"), false, {}, "Invalid path: " + kNotFound},
      {at("dir_link/new"), true, T + "/dir/new", ""},
      {at("dir/new/"), true, T + "/dir/new", ""},
      {at("missing/new.txt"), true, {}, "Invalid parent directory: " + kNotFound},
      {at("missing/new.txt"), false, {}, "Invalid path: " + kNotFound},
      {at("file.txt/.."), true, {}, "Invalid path: " + at("file.txt/..")},
      {at("file.txt/x"), false, {}, "Invalid path: Not a directory (os error 20)"},
      {at("dangling"), false, {}, "Invalid path: " + kNotFound},
      {at("dangling"), true, T + "/dangling", ""},
      {at("dir") + std::string("\0/x", 3), false, {}, "Invalid path: Invalid argument (os error 22)"},
      {at("dir") + std::string("/\0x", 3), true, {}, "Invalid path: Invalid argument (os error 22)"},
      {"", false, {}, "Invalid path: " + kNotFound},
      {"", true, {}, "Invalid path: "},
      // Auto-run folders, in any case, through a link too, and anything below them.
      {at(".config/autostart"),
       false,
       {},
       "Refusing operation on auto-run / persistence path: " + T + "/.config/autostart"},
      {at(".config/autostart/evil.desktop"),
       true,
       {},
       "Refusing operation on auto-run / persistence path: " + T + "/.config/autostart/evil.desktop"},
      {at("startup_link"), false, {}, "Refusing operation on auto-run / persistence path: " + T + "/.config/autostart"},
      {at("Library/LaunchAgents"),
       false,
       {},
       "Refusing operation on auto-run / persistence path: " + T + "/Library/LaunchAgents"},
      {at(".config"), false, T + "/.config", ""},
  };
  for (const Case& c : cases) {
    // The flag is part of the trace because some paths appear twice, once with each value.
    SCOPED_TRACE(c.path + (c.allow_missing ? " (may be missing)" : ""));
    auto r = guard_path(c.path, c.allow_missing);
    if (c.accepted) {
      // ASSERT ends the test at the first wrong outcome, as the next line would otherwise read the
      // side of the result that is not there.
      ASSERT_TRUE(r) << r.error();
      // Compared as text, since comparing fs::path values would let a doubled separator pass.
      EXPECT_EQ(r->string(), *c.accepted);
    } else {
      ASSERT_FALSE(r) << r->string();
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
}

// System folders match up to a folder boundary, so C:\Windows is refused and C:\WindowsApps is
// not. Auto-run entries match as fragments, even inside a name: ".config/autostart-old" is
// refused, while ".config/autostar" falls one letter short.
TEST(PathGuardLists, MatchWholeFoldersAndFragmentsInEveryForm) {
  struct Case {
    std::string resolved;
    std::optional<std::string> refusal_kind;  // "system" or "auto-run"; none when allowed
  };
  const Case cases[] = {
      {R"(\\?\C:\Windows)", "system"},
      {R"(\\?\c:\windows\)", "system"},
      {R"(c:\windows\\)", "system"},
      {R"(\\?\C:\WINDOWS\System32\drivers)", "system"},
      {"C:/Windows/notepad.exe", "system"},
      {R"(\\?\C:\WindowsApps)", std::nullopt},
      {R"(\\?\D:\Windows)", std::nullopt},
      {R"(\\?\C:\Program Files)", "system"},
      {R"(\\?\C:\Program Files (x86)\App)", "system"},
      {R"(\\?\C:\Program Filesystem)", std::nullopt},
      {R"(\\?\C:\ProgramData\x)", "system"},
      {R"(\\?\C:\System Volume Information)", "system"},
      {R"(\\?\C:\$Recycle.Bin\S-1-5)", "system"},
      // The device prefix is taken off like the extended-length one.
      {R"(\\.\C:\Windows\x)", "system"},
      // A share is matched as //server/share/...: its folders are never drive C.
      {R"(\\?\UNC\server\share\c:\windows)", std::nullopt},
      {R"(\\?\UNC\server\share\x\.config\autostart)", "auto-run"},
      {R"(\\?\C:\Users\me\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Startup\a.lnk)", "auto-run"},
      {R"(\\?\C:\Users\me\AppData\Local\Microsoft\WindowsApps)", "auto-run"},
      {R"(\\?\E:\Start Menu\Programs\Startup)", "auto-run"},
      {"/Users/me/Library/LaunchDaemons/x.plist", "auto-run"},
      {"/home/me/.config/autostart-old", "auto-run"},
      {"/home/me/.config/autostar", std::nullopt},
      {"/home/me/Documents", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolved);
    // A POSIX fs::path keeps backslashes as ordinary characters, so the matching has to deal with
    // both separators itself.
    auto refusal = listed_path_refusal(fs::path(c.resolved));
    if (!c.refusal_kind) {
      EXPECT_FALSE(refusal) << *refusal;
    } else if (*c.refusal_kind == "system") {
      // The message carries the path as it was given, with its prefix, case and trailing
      // separators, although the matching looks past them. An empty optional compares unequal, so
      // a missing refusal fails here too.
      EXPECT_EQ(refusal, "Refusing operation on system path: " + c.resolved);
    } else {
      EXPECT_EQ(refusal, "Refusing operation on auto-run / persistence path: " + c.resolved);
    }
  }
}

}  // namespace
}  // namespace tessaline::file_manager
