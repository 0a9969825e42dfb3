// The drag-out and live-edit copies from the staging and watching side. The SFTP side of these
// tests is a folder standing in for the server's file system, installed through the same access
// the SFTP client fills in; the loopback runs go through the real client.
#include "file_manager/remote_copies.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "file_manager/scratch_folders.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "test_support/local_files.hpp"
#include "test_support/test_app.hpp"
#include "test_support/waits.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server's files below `root`; every read and upload is counted, and uploads can be refused.
struct ServerFolder {
  fs::path root;
  // Atomic, like the switch below, because the coroutines that touch it can run on another thread
  // than the test body.
  std::atomic<int> reads{0};
  std::atomic<bool> refuse_uploads{false};

  // The read and upload functions keep a pointer to this object, so it has to outlive their use;
  // TearDown takes them out before it goes.
  file_manager::RemoteCopyAccess access() {
    file_manager::RemoteCopyAccess a;
    a.open_client =
        [](App&, std::string id) -> asio::awaitable<std::expected<std::shared_ptr<sftp::SftpClient>, std::string>> {
      // The session id "gone" stands for a failed connection. Other ids get a null client, which
      // is enough because read_whole never touches it.
      if (id == "gone") co_return std::unexpected(std::string("Session not connected"));
      co_return std::shared_ptr<sftp::SftpClient>();
    };
    a.read_whole = [this](std::shared_ptr<sftp::SftpClient>,
                          std::string path) -> asio::awaitable<std::expected<std::string, std::string>> {
      // Counted before the file is looked for, so a failed read counts as well.
      ++reads;
      // relative_path() drops the leading slash: "/etc/app.conf" becomes root/etc/app.conf. Joined
      // as it is, the absolute path would replace root and reach the machine's own /etc.
      if (!fs::exists(root / fs::path(path).relative_path()))
        co_return std::unexpected(std::string("No such file: no such file"));
      co_return read_file(root / fs::path(path).relative_path());
    };
    a.upload = [this](App&, std::shared_ptr<ssh::SshConnection>, std::string path,
                      fs::path local) -> asio::awaitable<std::expected<void, std::string>> {
      // Refused before anything is written, so the server's file keeps its old text.
      if (refuse_uploads)
        co_return std::unexpected(std::string("Failed to open remote file: Permission denied: denied"));
      write_file(root / fs::path(path).relative_path(), read_file(local));
      co_return std::expected<void, std::string>{};
    };
    return a;
  }
};

// Runs the real commands of the app against ServerFolder, with a session "s1" registered and the
// live-edit delays shortened.
class RemoteCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.root = fs::temp_directory_path() / ("tessaline-remote-" + std::to_string(::getpid()));
    fs::remove_all(server_.root);
    file_manager::set_remote_copy_access(app_.app, server_.access());
    // A short debounce keeps the tests quick, and an hour's lifetime keeps a live edit from
    // expiring in the middle of one.
    file_manager::set_live_edit_timing({.debounce = 100ms, .lifetime = 3600s});
    // The live edit looks for the session in the registry when a save arrives. A null connection
    // will do, because the upload function ignores it.
    add_session("s1");
  }
  void TearDown() override {
    // Goes first: removing the folders ends live edits that are still watching, before their
    // access and timing are taken away.
    file_manager::remove_session_scratch_folders("s1");
    // The installed functions point into server_, which is destroyed before app_, so they must not
    // stay behind in the app.
    file_manager::set_remote_copy_access(app_.app, {});
    file_manager::set_live_edit_timing({});
    fs::remove_all(server_.root);
  }
  void add_session(const std::string& id) {
    auto state = app_.app.state<ssh::SshState>();
    app_.run(ssh::map_put(state->sessions, id, std::shared_ptr<ssh::SshConnection>()));
  }
  // Takes away just the registry entry and leaves the scratch folders, unlike a disconnect.
  void drop_session(const std::string& id) {
    auto state = app_.app.state<ssh::SshState>();
    app_.run(ssh::map_erase(state->sessions, id));
  }
  CommandResult call(const std::string& cmd, const std::string& session, const std::string& remote) {
    return app_.call(cmd, {{"sessionId", session}, {"remotePath", remote}});
  }
  // Status events of the session so far.
  std::vector<Json> statuses(const std::string& session = "s1") {
    // Kept in the order they were raised, so statuses()[2] is the third report of the session.
    std::vector<Json> out;
    for (const auto& [name, payload] : app_.events.snapshot()) {
      if (name == "sftp-sync-status-" + session) out.push_back(Json::parse(payload));
    }
    return out;
  }
  // Waits for at least n reports counted from the start of the test, not from this call. It
  // returns as soon as they are there, so a test that must rule out extra reports checks the exact
  // count afterwards.
  bool wait_for_statuses(std::size_t n, const std::string& session = "s1") {
    const std::string name = "sftp-sync-status-" + session;
    return app_.events.wait_until(
        [&](const RecordingEvents::Events& evs) {
          return static_cast<std::size_t>(
                     std::count_if(evs.begin(), evs.end(), [&](const auto& e) { return e.first == name; })) >= n;
        },
        60s);
  }
  // Saves the way editors do: a new file renamed over the old one.
  static void save_by_rename(const fs::path& copy, const std::string& text) {
    // The temporary file lies in the copy's own folder, so the rename stays on one file system.
    // For notes.txt it is ".#notes.txt.tmp". The rename puts a new file under the old name, which
    // a watch tied to the old file would miss.
    write_file(copy.parent_path() / (".#" + copy.filename().string() + ".tmp"), text);
    fs::rename(copy.parent_path() / (".#" + copy.filename().string() + ".tmp"), copy);
  }

  // Declared before server_ and therefore destroyed after it.
  TestApp app_;
  ServerFolder server_;
};

// Drag copies lie directly in the session's staging folder under their plain name, so two remote
// files of the same name share one place.
TEST_F(RemoteCopies, StagesADragCopyUnderTheSessionByName) {
  write_file(server_.root / "home/u/notes.txt", "notes");
  write_file(server_.root / "etc/app.conf", "first");
  write_file(server_.root / "opt/app.conf", "second");
  write_file(server_.root / "srv/a:b.txt", "x");
  write_file(server_.root / "srv/empty", "");

  auto staged = call("sftp_prepare_drag", "s1", "/home/u/notes.txt");
  ASSERT_TRUE(staged) << staged.error();
  const fs::path notes = *file_manager::drag_staging_dir("s1") / "notes.txt";
  // The command answers with JSON text, so the path is parsed out of its quotes first.
  EXPECT_EQ(Json::parse(*staged), notes.string());
  EXPECT_EQ(read_file(notes), "notes");

  ASSERT_TRUE(call("sftp_prepare_drag", "s1", "/etc/app.conf"));
  ASSERT_TRUE(call("sftp_prepare_drag", "s1", "/opt/app.conf"));
  // The later drag has replaced the earlier copy: "first" from /etc, then "second" from /opt.
  EXPECT_EQ(read_file(*file_manager::drag_staging_dir("s1") / "app.conf"), "second");
  ASSERT_TRUE(call("sftp_prepare_drag", "s1", "/srv/empty"));
  EXPECT_EQ(fs::file_size(*file_manager::drag_staging_dir("s1") / "empty"), 0u);

  const int reads = server_.reads;
  EXPECT_EQ(call("sftp_prepare_drag", "s1", "/srv/a:b.txt").error(), "refusing file with unsafe name: a:b.txt");
  EXPECT_EQ(server_.reads, reads + 1) << "the name is checked after the read";
  EXPECT_EQ(call("sftp_prepare_drag", "s1", "/srv/missing").error(), "No such file: no such file");
  EXPECT_EQ(call("sftp_prepare_drag", "gone", "/etc/app.conf").error(), "Session not connected");
  // A client opens for this id, so the error comes from forming the staging folder's name.
  EXPECT_EQ(call("sftp_prepare_drag", "a/b", "/etc/app.conf").error(),
            "Failed to create drag staging dir: session id is not a plain name");
}

// Unlike drag copies, live-edit copies get a folder for each remote path, so both app.conf files
// can be open at once and each save finds its way back.
TEST_F(RemoteCopies, OpensOneCopyPerRemotePathAndNoPrograms) {
  write_file(server_.root / "etc/app.conf", "etc");
  write_file(server_.root / "opt/app.conf", "opt");
  write_file(server_.root / "srv/run.sh", "#!/bin/sh\n");
  ASSERT_TRUE(call("sftp_open_remote_file", "s1", "/etc/app.conf"));
  ASSERT_TRUE(call("sftp_open_remote_file", "s1", "/opt/app.conf"));
  auto etc = file_manager::live_edit_copy_path("s1", "/etc/app.conf", "app.conf");
  auto opt = file_manager::live_edit_copy_path("s1", "/opt/app.conf", "app.conf");
  ASSERT_TRUE(etc && opt);
  EXPECT_NE(*etc, *opt);
  EXPECT_EQ(etc->filename(), "app.conf");
  // The layout is session folder, folder for the remote path, file name; the program that opens
  // the copy sees the plain name.
  EXPECT_EQ(etc->parent_path().parent_path(), *file_manager::remote_open_temp_dir("s1"));
  EXPECT_EQ(read_file(*etc), "etc");
  EXPECT_EQ(read_file(*opt), "opt");
  EXPECT_EQ(app_.platform.opened, (std::vector<std::string>{etc->string(), opt->string()}));

  // Both names are refused without a read, where the drag command reads first. /srv/a:b need not
  // exist for that reason.
  const int reads = server_.reads;
  EXPECT_EQ(call("sftp_open_remote_file", "s1", "/srv/run.sh").error(), "Refusing to open executable file: run.sh");
  EXPECT_EQ(call("sftp_open_remote_file", "s1", "/srv/a:b").error(), "refusing file with unsafe name: a:b");
  EXPECT_EQ(server_.reads, reads) << "refused before anything is read";
  EXPECT_EQ(call("sftp_open_remote_file", "s1", "/srv/missing").error(),
            "Failed to read remote file: No such file: no such file");
  // Still the two copies from above: neither a refused name nor a failed read reaches the
  // platform's open.
  EXPECT_EQ(app_.platform.opened.size(), 2u);

  // A save of one copy goes to its own remote file only.
  save_by_rename(*opt, "opt edited");
  ASSERT_TRUE(wait_for_statuses(1));
  EXPECT_EQ(statuses()[0], (Json{{"message", "Auto-synced app.conf"}, {"status", "success"}}));
  EXPECT_EQ(read_file(server_.root / "opt/app.conf"), "opt edited");
  EXPECT_EQ(read_file(server_.root / "etc/app.conf"), "etc");
}

// Each save is followed by a wait for its report. Two saves within the 100 ms debounce could be
// taken as one, and the counts below would no longer fit.
TEST_F(RemoteCopies, UploadsEverySaveReportsFailuresAndStopsWhenTheSessionIsGone) {
  write_file(server_.root / "home/u/notes.txt", "v0");
  ASSERT_TRUE(call("sftp_open_remote_file", "s1", "/home/u/notes.txt"));
  const fs::path copy = *file_manager::live_edit_copy_path("s1", "/home/u/notes.txt", "notes.txt");

  // Written in place, then renamed over: both are saves.
  write_file(copy, "v1");
  ASSERT_TRUE(wait_for_statuses(1));
  EXPECT_EQ(read_file(server_.root / "home/u/notes.txt"), "v1");
  save_by_rename(copy, "v2");
  ASSERT_TRUE(wait_for_statuses(2));
  EXPECT_EQ(read_file(server_.root / "home/u/notes.txt"), "v2");

  // A refused upload is reported and the next save tries again.
  server_.refuse_uploads = true;
  // The copy keeps "v3" although its upload fails; the live edit goes on watching.
  save_by_rename(copy, "v3");
  ASSERT_TRUE(wait_for_statuses(3));
  EXPECT_EQ(statuses()[2], (Json{{"message", "Auto-sync failed: Failed to open remote file: Permission denied: denied"},
                                 {"status", "error"}}));
  server_.refuse_uploads = false;
  save_by_rename(copy, "v4");
  ASSERT_TRUE(wait_for_statuses(4));
  EXPECT_EQ(statuses()[3]["status"], "success");
  EXPECT_EQ(read_file(server_.root / "home/u/notes.txt"), "v4");

  // Editor side files in the copy's folder are no saves of the copy.
  write_file(copy.parent_path() / ".notes.txt.swp", "swap");
  // The session leaves the registry while its folders stay: the next save stops the live edit.
  drop_session("s1");
  save_by_rename(copy, "v5");
  ASSERT_TRUE(wait_for_statuses(5));
  EXPECT_EQ(statuses()[4],
            (Json{{"message", "Auto-sync stopped \xE2\x80\x94 session for notes.txt is gone"}, {"status", "error"}}));
  EXPECT_EQ(statuses().size(), 5u) << "the swap file raised no upload";
  // Polled, because the copy may be removed a little after the report is raised.
  ASSERT_TRUE(wait_until([&] { return !fs::exists(copy); }, 60s));
  // "v5" was saved after the session had gone, so the server still has the last upload.
  EXPECT_EQ(read_file(server_.root / "home/u/notes.txt"), "v4");
}

TEST_F(RemoteCopies, ALiveEditEndsWithItsLifetimeOrItsFolder) {
  write_file(server_.root / "a.txt", "a");
  write_file(server_.root / "b.txt", "b");
  // Set before the file is opened, so the live edit starts out with the short lifetime.
  file_manager::set_live_edit_timing({.debounce = 100ms, .lifetime = 1s});
  ASSERT_TRUE(call("sftp_open_remote_file", "s1", "/a.txt"));
  const fs::path a = *file_manager::live_edit_copy_path("s1", "/a.txt", "a.txt");
  // Once its time is up the copy goes, unsynced.
  auto gone = [](const fs::path& p) { return !fs::exists(p); };
  EXPECT_TRUE(wait_until([&] { return gone(a); }, 60s));

  file_manager::set_live_edit_timing({.debounce = 100ms, .lifetime = 3600s});
  ASSERT_TRUE(call("sftp_open_remote_file", "s1", "/b.txt"));
  // Disconnecting removes the session's folders; the live edit ends without a report.
  file_manager::remove_session_scratch_folders("s1");
  // The session's folders were just removed, so opening a file has to create them again.
  ASSERT_TRUE(call("sftp_open_remote_file", "s1", "/a.txt"));
  const fs::path a2 = *file_manager::live_edit_copy_path("s1", "/a.txt", "a.txt");
  write_file(a2, "a2");
  ASSERT_TRUE(wait_for_statuses(1));
  const auto all = statuses();
  // One report in all: neither the expiry of the first copy nor the removal of b.txt's folder
  // raised one.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["message"], "Auto-synced a.txt");
  EXPECT_EQ(read_file(server_.root / "b.txt"), "b");
}

}  // namespace
}  // namespace tessaline::test
