/*
 * Calls the local file commands by name through a test application and checks both the JSON answer
 * and what is then on disk. The fixture gives the tests a real temporary folder, and the helpers
 * turn a reply into either parsed JSON or an error text. Opening files and picking folders end at
 * a fake platform that records what it was asked to open and hands out prepared dialog answers.
 * Much of the checking concerns symbolic links and refused paths, where the state afterwards
 * matters as much as the message.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>

#include "test_support/local_files.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;

class LocalFileCommands : public ::testing::Test {
 protected:
  // The temporary folder is resolved first because error texts are compared with paths built by
  // at(), and a link in the prefix would make a resolved path differ. Removing the folder
  // beforehand clears leftovers of an earlier run that had the same process id.
  void SetUp() override {
    dir_ = fs::canonical(fs::temp_directory_path()) / ("tessaline-local-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The expectation is not fatal: on failure the test is marked failed and goes on with a null
  // Json. The error is streamed only when the expectation fails, so it is not read from a
  // successful result.
  Json call_ok(const std::string& name, Json args) {
    auto r = app_.call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? Json::parse(*r) : Json();
  }
  // Mirror of call_ok: the value is read only if the call unexpectedly succeeded, and the empty
  // string returned then fails the comparison with the expected message.
  std::string call_error(const std::string& name, Json args) {
    auto r = app_.call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << *r;
    return r ? std::string() : r.error();
  }
  // A trailing slash in rel is kept, which the removal test relies on.
  std::string at(const std::string& rel) const { return (dir_ / rel).string(); }

  // GoogleTest builds a new fixture object for each test, so the record of opened paths does not
  // carry over between tests.
  TestApp app_;
  fs::path dir_;
};

TEST_F(LocalFileCommands, ListsFoldersFirstByLowerCasedNameWithTheEntryOwnRecord) {
  fs::create_directory(dir_ / "b");
  fs::create_directory(dir_ / "A");
  write_file(dir_ / "a.txt", "12345");
  write_file(dir_ / "B.txt");
  fs::create_directory_symlink(dir_ / "b", dir_ / "c_link");
  write_file(dir_ / "old");
  // The access time comes first, then the modification time; both lie one day before the epoch.
  struct utimbuf before_1970 {
    - 86400, -86400
  };
  ASSERT_EQ(::utime((dir_ / "old").c_str(), &before_1970), 0);

  // The path is deliberately untidy; the entry paths checked below must come back without the
  // extra "/./".
  Json list = call_ok("local_list_dir", {{"path", dir_.string() + "/./"}});
  // Fatal, because the checks below index up to element 5.
  ASSERT_EQ(list.size(), 6u);
  std::vector<std::string> names;
  for (const auto& e : list) names.push_back(e["name"]);
  // Folders come first, then the rest, both compared in lower case: a.txt precedes B.txt, although
  // plain byte order would put the capital first. The link c_link sorts among the files because it
  // does not count as a folder.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "a.txt", "B.txt", "c_link", "old"}));
  EXPECT_EQ(list[2]["path"], at("a.txt"));
  EXPECT_EQ(list[2]["size"], 5);
  EXPECT_TRUE(list[2]["modified"].is_number());
  EXPECT_TRUE(list[0]["is_dir"]);
  EXPECT_FALSE(list[4]["is_dir"]) << "a link to a folder is not followed";
  EXPECT_TRUE(list[5]["modified"].is_null()) << "a time before 1970";
  // The members in their fixed order.
  auto r = app_.call("local_list_dir", {{"path", dir_.string()}});
  ASSERT_TRUE(r);
  // The raw reply is searched because looking members up by name in parsed JSON would not reveal
  // their order.
  EXPECT_NE(r->find(R"({"name":"A","path":")"), std::string::npos) << *r;

  fs::create_directory(dir_ / "empty");
  // An empty folder gives an empty array, not null.
  EXPECT_EQ(call_ok("local_list_dir", {{"path", at("empty")}}), Json::array());
  EXPECT_EQ(call_error("local_list_dir", {{"path", at("a.txt")}}), "Path is not a directory");
  EXPECT_EQ(call_error("local_list_dir", {{"path", at("missing")}}),
            "Invalid path: No such file or directory (os error 2)");
  EXPECT_EQ(call_error("local_list_dir", {{"path", "/"}}), "Refusing to operate on filesystem root: /");
}

TEST_F(LocalFileCommands, CreatesOneNewLevelAndTakesAnExistingFolder) {
  EXPECT_TRUE(call_ok("local_create_dir", {{"path", at("new")}}).is_null());
  EXPECT_TRUE(fs::is_directory(dir_ / "new"));
  EXPECT_TRUE(call_ok("local_create_dir", {{"path", at("new")}}).is_null());
  // Just the last level is created, so a missing parent is an error and not filled in.
  EXPECT_EQ(call_error("local_create_dir", {{"path", at("missing/new")}}),
            "Invalid parent directory: No such file or directory (os error 2)");
  fs::create_directories(dir_ / ".config");
  // The autostart folder does not exist yet, so the refusal has to come from the path itself; the
  // check after it shows that nothing was created.
  EXPECT_EQ(call_error("local_create_dir", {{"path", at(".config/autostart")}}),
            "Refusing operation on auto-run / persistence path: " + at(".config/autostart"));
  EXPECT_FALSE(fs::exists(dir_ / ".config" / "autostart"));
}

TEST_F(LocalFileCommands, RemovesFilesAndTreesButOnlyTheLinkOfALink) {
  fs::create_directories(dir_ / "tree" / "sub");
  write_file(dir_ / "tree" / "sub" / "f");
  write_file(dir_ / "file");
  // isDir has to agree with what is on disk. A mismatch fails with the system's own error and
  // leaves the entry in place, instead of falling back to the other kind of removal.
  EXPECT_EQ(call_error("local_remove", {{"path", at("tree")}, {"isDir", false}}),
            "Failed to remove file: Is a directory (os error 21)");
  EXPECT_EQ(call_error("local_remove", {{"path", at("file")}, {"isDir", true}}),
            "Failed to remove directory: Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(dir_ / "file"));

  // A link to a folder, removed either way, takes nothing of the folder with it.
  fs::create_directory_symlink(dir_ / "tree", dir_ / "as_dir");
  fs::create_directory_symlink(dir_ / "tree", dir_ / "as_file");
  EXPECT_TRUE(call_ok("local_remove", {{"path", at("as_dir")}, {"isDir", true}}).is_null());
  // With a trailing slash, path lookup normally follows a link to its folder; the command must
  // still remove the link itself.
  EXPECT_TRUE(call_ok("local_remove", {{"path", at("as_file/")}, {"isDir", false}}).is_null());
  // symlink_status looks at the link itself. A plain exists() follows it, and would also report
  // false for a link left behind whose target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "as_dir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "as_file")));
  EXPECT_TRUE(fs::exists(dir_ / "tree" / "sub" / "f"));

  // The guard holds at both ends of a link.
  fs::create_directories(dir_ / ".config" / "autostart");
  fs::create_directory_symlink(dir_ / ".config" / "autostart", dir_ / "into_autostart");
  fs::create_directory_symlink(dir_ / "tree", dir_ / ".config" / "autostart" / "inside");
  // The link lies outside the guarded folder but leads into it, and the message names the resolved
  // target rather than the path given.
  EXPECT_EQ(call_error("local_remove", {{"path", at("into_autostart")}, {"isDir", true}}),
            "Refusing operation on auto-run / persistence path: " + at(".config/autostart"));
  // The opposite case: the link leads to a harmless folder but lies inside the guarded one, so its
  // own location decides and is what the message names.
  EXPECT_EQ(call_error("local_remove", {{"path", at(".config/autostart/inside")}, {"isDir", true}}),
            "Refusing operation on auto-run / persistence path: " + at(".config/autostart/inside"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "into_autostart"));

  // With isDir set, a folder that still has contents is removed with everything below it.
  EXPECT_TRUE(call_ok("local_remove", {{"path", at("tree")}, {"isDir", true}}).is_null());
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_TRUE(call_ok("local_remove", {{"path", at("file")}, {"isDir", false}}).is_null());
  EXPECT_FALSE(fs::exists(dir_ / "file"));
}

TEST_F(LocalFileCommands, RenamesInPlaceReplacesAndMovesLinksThemselves) {
  write_file(dir_ / "a", "A");
  write_file(dir_ / "b", "B");
  EXPECT_TRUE(call_ok("local_rename", {{"from", at("a")}, {"to", at("c")}}).is_null());
  EXPECT_EQ(read_file(dir_ / "c"), "A");
  // An existing file at the destination is replaced without an error: b held "B" and now holds
  // "A", the text that began in a.
  EXPECT_TRUE(call_ok("local_rename", {{"from", at("c")}, {"to", at("b")}}).is_null());
  EXPECT_EQ(read_file(dir_ / "b"), "A");
  EXPECT_FALSE(fs::exists(dir_ / "c"));
  EXPECT_EQ(call_error("local_rename", {{"from", at("missing")}, {"to", at("d")}}),
            "Invalid path: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir_ / "d"));

  // A link is renamed itself; its target keeps its name.
  fs::create_directory(dir_ / "target");
  fs::create_directory_symlink(dir_ / "target", dir_ / "link");
  EXPECT_TRUE(call_ok("local_rename", {{"from", at("link")}, {"to", at("moved")}}).is_null());
  EXPECT_TRUE(fs::is_symlink(dir_ / "moved"));
  EXPECT_TRUE(fs::is_directory(dir_ / "target"));
  // Renaming onto a link replaces the link, not the file it points to.
  write_file(dir_ / "keep", "keep");
  fs::create_symlink(dir_ / "keep", dir_ / "to_keep");
  // At this point b holds "A", carried over from a by way of c, which is why to_keep reads "A"
  // below while keep retains its own text.
  EXPECT_TRUE(call_ok("local_rename", {{"from", at("b")}, {"to", at("to_keep")}}).is_null());
  EXPECT_EQ(read_file(dir_ / "keep"), "keep");
  EXPECT_FALSE(fs::is_symlink(dir_ / "to_keep"));
  EXPECT_EQ(read_file(dir_ / "to_keep"), "A");

  fs::create_directories(dir_ / ".config" / "autostart");
  // The destination is guarded as well as the source, and a refused rename must leave the source
  // where it was.
  EXPECT_EQ(call_error("local_rename", {{"from", at("to_keep")}, {"to", at(".config/autostart/x.desktop")}}),
            "Refusing operation on auto-run / persistence path: " + at(".config/autostart/x.desktop"));
  EXPECT_TRUE(fs::exists(dir_ / "to_keep"));
}

TEST_F(LocalFileCommands, OpensFilesAndFoldersButNoPrograms) {
  write_file(dir_ / "notes.txt");
  fs::create_directory(dir_ / "folder");
  EXPECT_TRUE(call_ok("local_open_file", {{"localPath", at("notes.txt")}}).is_null());
  EXPECT_TRUE(call_ok("local_open_in_explorer", {{"localPath", at("notes.txt")}}).is_null());
  EXPECT_TRUE(call_ok("local_open_in_explorer", {{"localPath", at("folder")}}).is_null());
  // Showing a file in the explorer opens the folder that contains it, hence dir_ as the second
  // entry, while a folder is opened itself.
  EXPECT_EQ(app_.platform.opened, (std::vector<std::string>{at("notes.txt"), dir_.string(), at("folder")}));

  // Three separate grounds for refusal: a script extension in capitals, a Windows program
  // extension, and an execute bit on a file whose name says nothing.
  write_file(dir_ / "run.SH");
  write_file(dir_ / "setup.exe");
  write_file(dir_ / "tool");
  fs::permissions(dir_ / "tool", fs::perms::owner_exec, fs::perm_options::add);
  for (const std::string name : {"run.SH", "setup.exe", "tool"}) {
    EXPECT_EQ(call_error("local_open_file", {{"localPath", at(name)}}),
              "Refusing to open executable file: " + at(name));
  }
  // Still the three entries from above, so no refused file reached the platform.
  EXPECT_EQ(app_.platform.opened.size(), 3u);
}

TEST_F(LocalFileCommands, LaunchableContentIsRefusedWhateverItsName) {
  // The explicit length of 20 keeps the zero bytes, at which a plain C string would end. The
  // literal is split after \x7f because the E of ELF is a hex digit and would be read as part of
  // the escape.
  const std::string elf(
      "\x7f"
      "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3e\0",
      20);
  // Some rows are decided by name and others by content. A trailing dot or space does not hide an
  // extension, even when the content is just "x". Files without an extension are judged by how
  // they begin: a script line, the ELF signature, or a desktop entry header, also behind a comment
  // line. Makefile shows that a missing extension alone is no ground for refusal.
  const struct {
    const char* name;
    std::string content;
    bool refused;
  } table[] = {
      {"a.desktop.", "x", true},
      {"b.desktop ", "x", true},
      {"launcher", "[Desktop Entry]\nType=Application\nExec=sh -c id\n", true},
      {"notes", "# comment\n[Desktop Entry]\nExec=sh\n", true},
      {"script", "#!/bin/sh\nid\n", true},
      {"program", elf, true},
      {"tool.py", "print('hi')\n", true},
      {"site.url", "[InternetShortcut]\nURL=file:///bin/sh\n", true},
      {"setup.MSI.", "x", true},
      {"readme.txt", "Just text.\n", false},
      {"app.conf", "key = value\n", false},
      {"server.log", "2024-01-01 started\n", false},
      {"data.json", "{\"a\": 1}\n", false},
      {"page.md", "# Title\n", false},
      {"Makefile", "all:\n\techo hi\n", false},
  };
  for (const auto& row : table) {
    write_file(dir_ / row.name, row.content);
    // Counting from the current size keeps the rows independent: a refused row must add nothing
    // and an accepted one exactly one entry.
    const std::size_t opened = app_.platform.opened.size();
    auto answer = app_.call("local_open_file", Json{{"localPath", at(row.name)}});
    if (row.refused) {
      // The error may be read only when the call failed, so a wrongly accepted file is compared as
      // "opened" instead.
      EXPECT_EQ(answer ? std::string("opened") : answer.error(), "Refusing to open executable file: " + at(row.name))
          << row.name;
    } else {
      EXPECT_TRUE(answer) << row.name << ": " << (answer ? "" : answer.error());
    }
    EXPECT_EQ(app_.platform.opened.size(), opened + (row.refused ? 0 : 1)) << row.name;
  }
}

TEST_F(LocalFileCommands, TellsTheStartingFolders) {
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* saved_config = std::getenv("XDG_CONFIG_HOME");
  // The text is copied because setenv may invalidate the pointer from getenv; afterwards the
  // pointer serves just to tell whether the variable was set.
  const std::string saved_config_text = saved_config ? saved_config : "";
  ::setenv("HOME", dir_.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", at("config").c_str(), 1);
  EXPECT_EQ(call_ok("local_home_dir", Json::object()), dir_.string());
  // The config folder does not exist yet, so the answer falls back to the home folder.
  EXPECT_EQ(call_ok("local_desktop_dir", Json::object()), dir_.string()) << "no Desktop folder named";
  fs::create_directories(dir_ / "config");
  write_file(dir_ / "config" / "user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  // $HOME inside the file is expanded to the value set above. The named folder is not created
  // here, so the answer does not depend on its existence.
  EXPECT_EQ(call_ok("local_desktop_dir", Json::object()), at("Schreibtisch"));
  ::setenv("HOME", saved_home.c_str(), 1);
  // A variable that was unset is removed again, since an empty value is not the same as none.
  if (saved_config)
    ::setenv("XDG_CONFIG_HOME", saved_config_text.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");

  auto quick = app_.call("android_quick_dirs", Json::object());
  ASSERT_TRUE(quick);
  EXPECT_EQ(*quick, "[]");
  auto local = app_.call("android_default_local_dir", Json::object());
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, "\"\"");
}

TEST_F(LocalFileCommands, FolderPickersAnswerTheChoiceOrNull) {
  // The answers are used up in order, one per picker call. The root is accepted as a choice here,
  // although local_list_dir refuses it, and no choice becomes null.
  app_.platform.dialog_answers = {fs::path("/"), std::nullopt, fs::path(std::string("/srv/caf\xC3\xA9\xFF"))};
  EXPECT_EQ(call_ok("select_local_folder", Json::object()), "/");
  EXPECT_TRUE(call_ok("pick_local_directory", Json::object()).is_null());
  // JSON text has to be valid UTF-8, so the stray byte FF becomes the replacement character U+FFFD
  // (EF BF BD), while the valid two-byte letter before it is kept.
  EXPECT_EQ(call_ok("pick_local_directory", Json::object()), "/srv/caf\xC3\xA9\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tessaline::test
