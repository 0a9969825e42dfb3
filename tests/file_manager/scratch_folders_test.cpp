/*
 * Checks where local copies of remote files are kept: one private folder per process below the
 * temp folder, with sub-folders per session for drags and for opened files. Session ids and remote
 * file names come from outside, so the tests feed in ones that would leave the folder, follow a
 * link or confuse a terminal, and expect a refusal with the disk unchanged. The last test goes
 * through the app's commands to see the folders removed on disconnect and on closing a profile.
 * The tests share the process's one scratch folder, so each uses its own session ids.
 */
#include "file_manager/scratch_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "test_support/test_app.hpp"
#include "test_support/umask_guard.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;
using file_manager::check_file_name;
using file_manager::drag_staging_dir;
using file_manager::process_scratch_dir;
using file_manager::remote_open_temp_dir;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(ScratchFolders, OneFolderPerProcessWithASubFolderPerSession) {
  const fs::path& scratch = process_scratch_dir();
  // Compares addresses: the name must be formed once and kept, or later calls would point to
  // another folder.
  EXPECT_EQ(&scratch, &process_scratch_dir());
  EXPECT_EQ(scratch.parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(std::regex_match(scratch.filename().string(), std::regex("tessaline-[0-9a-f]{24}")));
  EXPECT_TRUE(fs::is_directory(scratch));
  EXPECT_EQ(drag_staging_dir("session-12"), scratch / "drag_session-12");
  EXPECT_EQ(remote_open_temp_dir("session-12"), scratch / "sftp_session-12");
}

TEST(ScratchFolders, FoldersArePrivateAndNeverALink) {
  // With an umask of 0 nothing is masked away, so the 0700 below has to come from the code that
  // creates the folders.
  UmaskGuard open_umask(0);
  const fs::path dir = *remote_open_temp_dir("session-private") / "digest";
  ASSERT_TRUE(file_manager::create_scratch_folders(dir)) << dir;
  for (const fs::path& p : {process_scratch_dir(), dir.parent_path(), dir}) EXPECT_EQ(mode_of(p), 0700u) << p;
  // A folder of the chain that is a link is refused, not followed.
  const fs::path elsewhere = fs::temp_directory_path() / ("tessaline-elsewhere-" + std::to_string(::getpid()));
  fs::create_directories(elsewhere);
  // Only the path is formed here. The link is put in its place before the folder exists, so
  // creation meets it in the middle of the chain.
  const fs::path planted = *drag_staging_dir("session-planted");
  fs::create_directory_symlink(elsewhere, planted);
  auto refused = file_manager::create_scratch_folders(planted / "x");
  ASSERT_FALSE(refused);
  // The message names the link itself, not the folder asked for below it.
  EXPECT_EQ(refused.error(), "not a private folder: " + planted.string());
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(planted);
  fs::remove_all(elsewhere);
  fs::remove_all(dir.parent_path());
  // Outside the scratch folder nothing is made.
  EXPECT_FALSE(file_manager::create_scratch_folders(elsewhere / "x"));
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST(ScratchFolders, SessionIdsThatAreNotPlainNamesFormNoPath) {
  // The last id gives its length so that the NUL stays in it; as a C string it would be the
  // harmless "a".
  for (const std::string& id :
       {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("/../../victim"),
        std::string("..\\x"), std::string("s::sftp"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(drag_staging_dir(id));
    EXPECT_FALSE(remote_open_temp_dir(id));
  }
  // "drag_.." is an ordinary name, and stays inside.
  EXPECT_EQ(drag_staging_dir("..x"), process_scratch_dir() / "drag_..x");
}

TEST(ScratchFolders, RemovingAnUnsafeIdLeavesTheDiskAlone) {
  // Without the check, "drag_" + "/../../<name>" would resolve to a sibling of the scratch folder.
  const std::string name = "tessaline-victim-" + std::to_string(::getpid());
  const fs::path victim = fs::temp_directory_path() / name;
  // A file inside shows that the folder's contents were left alone too.
  touch(victim / "keep.txt");
  file_manager::remove_session_scratch_folders("/../../" + name);
  file_manager::remove_session_scratch_folders("..");
  EXPECT_TRUE(fs::exists(victim / "keep.txt"));
  EXPECT_TRUE(fs::is_directory(process_scratch_dir()));
  fs::remove_all(victim);
}

TEST(ScratchFolders, FileNameOfARemotePath) {
  struct Case {
    std::string path;
    std::string name;  // empty: refused
    // How the refused name appears in the message, with control bytes written as \xNN (ESC becomes
    // \x1b). It stays empty where the path yields no name, as with "/" or "..".
    std::string refused_name = "";
  };
  // Both slashes separate, and a trailing "/" or "." is passed over: "/home/u/." gives "u".
  const Case cases[] = {
      {"/home/u/notes.txt", "notes.txt"},
      {"/home/u/dir/", "dir"},
      {"/home/u/.", "u"},
      {"/home/u//x", "x"},
      {"/srv/x\\y.txt", "y.txt"},
      {"plain", "plain"},
      {"/home/u/..", ""},
      {"/", ""},
      {"", ""},
      {"/srv/a:b.txt", "", "a:b.txt"},
      {std::string("/srv/a\0b", 8), "", "a\\x00b"},
      // A terminal would act on these when a listing prints the copy's name.
      {"/srv/\x1b]0;TITLE\x07t.txt", "", "\\x1b]0;TITLE\\x07t.txt"},
      {"/srv/new\nline.txt", "", "new\\x0aline.txt"},
      {"/srv/del\x7f.txt", "", "del\\x7f.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = check_file_name(c.path);
    if (!c.name.empty()) {
      EXPECT_EQ(r, c.name);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "refusing file with unsafe name: " + c.refused_name);
    }
  }
}

TEST(ScratchFolders, DisconnectAndProfileCloseRemoveTheSessionsSubFolders) {
  TestApp app;
  touch(*drag_staging_dir("scratch-d") / "a.txt");
  touch(*remote_open_temp_dir("scratch-d") / "nested" / "b.txt");
  // A second session's copy, which must outlive the disconnect of the first.
  touch(*drag_staging_dir("scratch-other") / "c.txt");
  ASSERT_TRUE(app.call("disconnect_session", Json{{"sessionId", "scratch-d"}}));
  EXPECT_FALSE(fs::exists(*drag_staging_dir("scratch-d")));
  EXPECT_FALSE(fs::exists(*remote_open_temp_dir("scratch-d")));
  EXPECT_TRUE(fs::exists(*drag_staging_dir("scratch-other") / "c.txt"));
  EXPECT_TRUE(fs::is_directory(process_scratch_dir()));

  // Closing the profile removes the folders of every registered session id.
  auto st = app.app.state<ssh::SshState>();
  // The lambda is a temporary that holds st for its coroutine. That works because run() finishes
  // the coroutine before the statement ends.
  app.run([st]() -> asio::awaitable<void> {
    auto m = co_await st->sessions->lock();
    m->emplace("scratch-other", nullptr);
    // This id is no plain name and forms no folder, so closing the profile has to get past it and
    // still remove the others.
    m->emplace("scratch-other::sftp", nullptr);
  }());
  ASSERT_TRUE(app.call("close_profile", Json::object()));
  EXPECT_FALSE(fs::exists(*drag_staging_dir("scratch-other")));
  EXPECT_TRUE(fs::is_directory(process_scratch_dir()));
}

}  // namespace
}  // namespace tessaline::test
