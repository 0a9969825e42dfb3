// What a server, or a page that was fed a server's names, cannot make the file manager do, through
// the bridge against a real sshd on loopback: no download lands outside the folder it names or in
// an auto-run place, no link at a target is written through, a pipe on either side never blocks
// the session, an interrupted download leaves the old file as it was, and downloads and copies get
// modes no wider than their source's. The second half puts a hostile SFTP server of the tests
// behind the same sshd: names that are no local names, a FIFO, a file and a folder without end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "test_support/fifo_watchdog.hpp"
#include "test_support/sftp_session_fixture.hpp"
#include "test_support/umask_guard.hpp"
#include "test_support/waits.hpp"

namespace tessaline::test {
namespace {
// Test programs build their sources as one unit: this file's names stay apart.
namespace hardening {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSession = "session-harden-1";
const std::string kTransferEvent = std::string("sftp-transfer-") + kSession;

std::string error_of(const json& answer) { return answer.value("err", std::string("(no error) ") + answer.dump()); }

// Every regular file and link below `root`, relative to it.
std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory() || it->is_symlink()) out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A memory figure of the bridge (our child process named after it) from its status, in bytes:
// "VmHWM:" its peak, "VmRSS:" what it holds now.
std::uint64_t bridge_memory(std::string_view field) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string stat = read_text(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(tessaline-brid") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != ::getpid()) continue;
    std::istringstream status(read_text(e.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
    }
  }
  return 0;
}

std::uint64_t bridge_peak_memory() { return bridge_memory("VmHWM:"); }

// Files made here get exactly the modes the tests name, and so does the bridge started under it:
// a download must not rely on the umask to keep a private file private.
class UnmaskedSession : public SftpSessionFixture {
 protected:
  explicit UnmaskedSession(SshdOptions options = {}) : SftpSessionFixture(kSession, std::move(options)) {}

  json download(const std::string& remote, const fs::path& local, bool overwrite = false) {
    return call("sftp_download_file",
                {{"remotePath", remote}, {"localPath", local.string()}, {"overwrite", overwrite}});
  }

  UmaskGuard umask_{0};
};

// Against the real sshd and its SFTP server, in a folder of the test user's own.
class SftpHardening : public UnmaskedSession {
 protected:
  void remote_dir(const fs::path& p) {
    fs::create_directories(p);
    fs::permissions(p, fs::perms(0755));
    ASSERT_EQ(::chown(p.c_str(), uid_, gid_), 0);
  }
  std::string remote(const std::string& name) const { return (remote_ / name).string(); }
};

TEST_F(SftpHardening, SingleDownloadsStayInTheirFolderAndNeverWriteThroughALink) {
  remote_file(remote_ / "plain.txt", "plain");
  const fs::path dl = local_ / "dl";
  fs::create_directories(dl);

  // A path that climbs out of the folder it names.
  EXPECT_EQ(error_of(download(remote("plain.txt"), dl / ".." / "escaped.txt")),
            "Refusing download outside its folder: " + (dl / ".." / "escaped.txt").string());
  EXPECT_FALSE(fs::exists(local_ / "escaped.txt"));

  // A dangling link at the target would lead the file into another folder.
  const fs::path elsewhere = local_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere / "planted", dl / "link");
  for (bool overwrite : {false, true}) {
    EXPECT_EQ(error_of(download(remote("plain.txt"), dl / "link", overwrite)),
              "Failed to create local file: Refusing to write through a link: " + (dl / "link").string());
  }
  EXPECT_FALSE(fs::exists(elsewhere / "planted"));

  // A pipe at the target is refused before anything would block on it.
  FifoWithWatchdog local_pipe(dl / "pipe");
  EXPECT_EQ(error_of(download(remote("plain.txt"), dl / "pipe", true)),
            "Failed to create local file: Not a regular file: " + (dl / "pipe").string());

  // A pipe as the source: refused without opening it, and the session keeps answering.
  ASSERT_EQ(::mkfifo((remote_ / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::chown((remote_ / "fifo").c_str(), uid_, gid_), 0);
  EXPECT_EQ(error_of(download(remote("fifo"), dl / "fifo")), "Not a regular file: " + remote("fifo"));
  EXPECT_EQ(error_of(call("sftp_prepare_drag", {{"remotePath", remote("fifo")}})), "not a regular file");
  EXPECT_TRUE(call("sftp_list_dir", {{"path", remote_.string()}}).contains("ok"));
  EXPECT_EQ(files_below(dl), (std::vector<std::string>{"link", "pipe"}));

  // A pipe as an upload's source.
  FifoWithWatchdog upload_pipe(local_ / "up-pipe");
  EXPECT_EQ(error_of(call("sftp_upload_file",
                          {{"localPath", (local_ / "up-pipe").string()}, {"remotePath", remote("from-pipe")}})),
            "Failed to read local file: not a regular file");
}

TEST_F(SftpHardening, AnInterruptedDownloadLeavesTheOldFileAndNoPart) {
  const fs::path dl = local_ / "dl";
  fs::create_directories(dl);
  // Large enough that the copy is still running when the cancel or the outage arrives.
  {
    int fd = ::open((remote_ / "huge.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(8ull << 30)), 0);
    ::close(fd);
    ASSERT_EQ(::chown((remote_ / "huge.img").c_str(), uid_, gid_), 0);
  }
  write_text(dl / "old.img", "old bytes", fs::perms(0640));

  std::thread canceller([&] {
    auto first = events_->wait(kTransferEvent, 0);
    ASSERT_TRUE(first);
    invoke("sftp_cancel_transfer", {{"transferId", (*first)["id"]}});
  });
  EXPECT_EQ(error_of(download(remote("huge.img"), dl / "old.img", true)), "cancelled");
  canceller.join();
  EXPECT_EQ(read_text(dl / "old.img"), "old bytes");
  EXPECT_EQ(files_below(dl), (std::vector<std::string>{"old.img"}));

  // A completed overwrite replaces the bytes and keeps the old file's mode.
  remote_file(remote_ / "new.txt", "new bytes", 0600);
  EXPECT_EQ(download(remote("new.txt"), dl / "old.img", true), kOkNull);
  EXPECT_EQ(read_text(dl / "old.img"), "new bytes");
  EXPECT_EQ(mode_of(dl / "old.img"), 0640u);

  // The connection drops in the middle of two downloads: one over an old file, one to a new name.
  write_text(dl / "kept.img", "kept bytes", fs::perms(0644));
  const std::size_t seen = events_->all(kTransferEvent).size();
  std::vector<json> answers(2);
  std::thread first([&] { answers[0] = download(remote("huge.img"), dl / "kept.img", true); });
  std::thread second([&] { answers[1] = download(remote("huge.img"), dl / "fresh.img"); });
  // Both have started copying once each has sent an event after its first.
  for (std::size_t n = seen;; ++n) {
    ASSERT_TRUE(events_->wait(kTransferEvent, n));
    std::set<std::string> copying;
    for (const auto& e : events_->all(kTransferEvent)) {
      if (e["status"] == "progress" && e["bytes"].get<std::uint64_t>() > 0) copying.insert(e["id"]);
    }
    if (copying.size() >= 2) break;
  }
  sshd_.stop_listening();
  first.join();
  second.join();
  for (const auto& a : answers) EXPECT_TRUE(a.contains("err")) << a.dump();
  EXPECT_EQ(read_text(dl / "kept.img"), "kept bytes");
  EXPECT_EQ(files_below(dl), (std::vector<std::string>{"kept.img", "old.img"}));
}

TEST_F(SftpHardening, DownloadsAreNeverWiderThanTheRemoteFile) {
  remote_file(remote_ / "secret", "secret", 0600);
  remote_file(remote_ / "tool", "tool", 0755);
  remote_file(remote_ / "shared", "shared", 0664);
  const fs::path dl = local_ / "dl";
  fs::create_directories(dl);
  // Under umask 0 the local default is 0666; the remote bits narrow it, execute is never added.
  const std::pair<const char*, unsigned> table[] = {{"secret", 0600}, {"tool", 0644}, {"shared", 0664}};
  for (auto [name, mode] : table) {
    ASSERT_EQ(download(remote(name), dl / name), kOkNull) << name;
    EXPECT_EQ(mode_of(dl / name), mode) << name;
  }
  // The same rule for every file of a folder download.
  remote_dir(remote_ / "tree");
  remote_file(remote_ / "tree" / "secret", "secret", 0600);
  EXPECT_EQ(call("sftp_download_dir", {{"remotePath", remote("tree")}, {"localPath", dl.string()}}), kOkNull);
  EXPECT_EQ(mode_of(dl / "tree" / "secret"), 0600u);

  // The copies for drag-out and live edit are the user's alone, in folders of the user's alone.
  auto staged = call("sftp_prepare_drag", {{"remotePath", remote("shared")}});
  ASSERT_TRUE(staged.contains("ok")) << staged.dump();
  const fs::path copy = staged["ok"].get<std::string>();
  EXPECT_EQ(read_text(copy), "shared");
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
  EXPECT_EQ(mode_of(copy.parent_path().parent_path()), 0700u);
}

TEST_F(SftpHardening, FolderDownloadsKeepOutOfAutoRunPlacesAndLinks) {
  remote_dir(remote_ / ".config" / "autostart");
  remote_file(remote_ / ".config" / "autostart" / "evil.desktop", "[Desktop Entry]\nExec=sh\n");
  remote_file(remote_ / ".config" / "ok.txt", "ok");
  remote_dir(remote_ / "autostart");
  remote_file(remote_ / "autostart" / "x.desktop", "[Desktop Entry]\nExec=sh\n");
  remote_dir(remote_ / "proj" / "sub");
  remote_file(remote_ / "proj" / "sub" / "f.txt", "f");
  remote_file(remote_ / "proj" / "top.txt", "top");

  const fs::path home = local_ / "me";
  fs::create_directories(home / ".config");
  // The remote ".config" into a home folder: its "autostart" folder is left out, the rest lands.
  EXPECT_EQ(
      call("sftp_download_dir", {{"remotePath", remote(".config")}, {"localPath", home.string()}, {"overwrite", true}}),
      kOkNull);
  EXPECT_EQ(files_below(home), (std::vector<std::string>{".config/ok.txt"}));
  // A remote "autostart" folder straight into ".config".
  EXPECT_EQ(error_of(call("sftp_download_dir",
                          {{"remotePath", remote("autostart")}, {"localPath", (home / ".config").string()}})),
            "Refusing operation on auto-run / persistence path: " + (home / ".config" / "autostart").string());
  EXPECT_FALSE(fs::exists(home / ".config" / "autostart"));

  // A link inside the destination does not lead files elsewhere.
  const fs::path elsewhere = local_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(home / "proj");
  fs::create_directory_symlink(elsewhere, home / "proj" / "sub");
  EXPECT_EQ(
      call("sftp_download_dir", {{"remotePath", remote("proj")}, {"localPath", home.string()}, {"overwrite", true}}),
      kOkNull);
  EXPECT_EQ(read_text(home / "proj" / "top.txt"), "top");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Nor does a link in the place of the folder the download makes.
  fs::create_directory_symlink(elsewhere, home / "sub");
  EXPECT_EQ(error_of(call("sftp_download_dir",
                          {{"remotePath", remote("proj/sub")}, {"localPath", home.string()}, {"overwrite", true}})),
            "Refusing to write through a link: " + (home / "sub").string());
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// The stand-in hostile server as the sshd's sftp subsystem, logging its requests.
SshdOptions hostile_options(const fs::path& log) {
  SshdOptions o;
  o.sftp_subsystem = std::string("/usr/bin/python3 ") + TESSALINE_SOURCE_DIR +
                     "/tests/test_support/hostile_sftp_server.py " + log.string();
  return o;
}

class HostileServer : public UnmaskedSession {
 protected:
  HostileServer() : UnmaskedSession(hostile_options(log_path())) {}
  static fs::path log_path() {
    static const fs::path dir = [] {
      fs::path d = make_temp_dir("hostile-log");
      fs::permissions(d, fs::perms(0777));
      return d;
    }();
    return dir / "requests.log";
  }
  void SetUp() override {
    std::error_code ec;
    fs::remove(log_path(), ec);
    UnmaskedSession::SetUp();
  }
};

TEST_F(HostileServer, NamesNeverPlaceAFileOutsideTheChosenFolders) {
  auto listing = call("sftp_list_dir", {{"path", "/h/names"}});
  ASSERT_TRUE(listing.contains("ok")) << listing.dump();
  // A name that is not UTF-8 is not offered as something the page could act on; the log says so.
  EXPECT_EQ(listing["ok"]["entries"].size(), 8u);
  for (const auto& e : listing["ok"]["entries"]) EXPECT_FALSE(e["name"].get<std::string>().starts_with("bad"));
  const std::string refused =
      "Not listed: the name of an entry of /h/names is not valid UTF-8 and cannot be used (bad\xEF\xBF\xBD)";
  bool logged = false;
  // Events can trail the answer.
  for (int i = 0; i < 250 && !logged; ++i) {
    for (const auto& e : events_->all(std::string("session-log-") + kSession)) logged = logged || e["msg"] == refused;
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(logged);
  const fs::path dl = local_ / "dl";
  fs::create_directories(dl);
  // Each listed file downloaded the way a page joins a folder and a listed name.
  for (const auto& e : listing["ok"]["entries"]) {
    if (e["is_dir"].get<bool>()) continue;
    (void)download(e["path"].get<std::string>(), dl.string() + "/" + e["name"].get<std::string>());
  }
  // The whole folder.
  const fs::path fd = local_ / "fd";
  fs::create_directories(fd);
  EXPECT_EQ(call("sftp_download_dir", {{"remotePath", "/h/names"}, {"localPath", fd.string()}}), kOkNull);
  // A remote "autostart" folder into a ".config" folder.
  fs::create_directories(local_ / "home" / ".config");
  EXPECT_TRUE(error_of(call("sftp_download_dir", {{"remotePath", "/h/names/autostart"},
                                                  {"localPath", (local_ / "home" / ".config").string()}}))
                  .starts_with("Refusing operation on auto-run / persistence path: "));

  EXPECT_EQ(files_below(local_), (std::vector<std::string>{
                                     "dl/..\\x",
                                     "dl/plain.txt",
                                     "fd/names/.config/ok.txt",
                                     "fd/names/autostart/evil.desktop",
                                     "fd/names/bad\xff",
                                     "fd/names/plain.txt",
                                 }));
  EXPECT_EQ(mode_of(fd / "names" / "plain.txt"), 0600u);
  EXPECT_EQ(mode_of(dl / "plain.txt"), 0600u);
}

// The names the hostile server gives its files in /h/controls: control characters a terminal acts
// on when a local listing prints them, each with the character an error names and the name as
// messages show it.
struct ControlName {
  std::string name;
  std::string label;
  std::string printable;
};
const std::vector<ControlName>& control_names() {
  static const std::vector<ControlName> names = {
      {"\x1b]52;c;aGk=\x07"
       "clip.txt",
       "U+001B", "\\x1b]52;c;aGk=\\x07clip.txt"},
      {"\x1b]0;TITLE\x07t.txt", "U+001B", "\\x1b]0;TITLE\\x07t.txt"},
      {"new\nline.txt", "U+000A", "new\\x0aline.txt"},
      {"x\r\nInjected: y.txt", "U+000D", "x\\x0d\\x0aInjected: y.txt"},
      {"del\x7f.txt", "U+007F", "del\\x7f.txt"},
  };
  return names;
}

TEST_F(HostileServer, ControlCharactersInRemoteNamesNeverBecomeLocalNames) {
  auto listing = call("sftp_list_dir", {{"path", "/h/controls"}});
  ASSERT_TRUE(listing.contains("ok")) << listing.dump();
  std::set<std::string> listed;
  for (const auto& e : listing["ok"]["entries"]) listed.insert(e["name"].get<std::string>());
  std::set<std::string> expected{"plain.txt"};
  for (const auto& c : control_names()) expected.insert(c.name);
  EXPECT_EQ(listed, expected);

  const fs::path dl = local_ / "dl";
  fs::create_directories(dl);
  for (const auto& c : control_names()) {
    SCOPED_TRACE(c.printable);
    const std::string remote = "/h/controls/" + c.name;
    EXPECT_EQ(error_of(download(remote, dl / c.name)), "Refusing a local name that holds the control character " +
                                                           c.label + ": " + dl.string() + "/" + c.printable);
    EXPECT_EQ(error_of(call("sftp_prepare_drag", {{"remotePath", remote}})),
              "refusing file with unsafe name: " + c.printable);
    EXPECT_EQ(error_of(call("sftp_open_remote_file", {{"remotePath", remote}})),
              "refusing file with unsafe name: " + c.printable);
  }
  const fs::path fd = local_ / "fd";
  fs::create_directories(fd);
  EXPECT_EQ(call("sftp_download_dir", {{"remotePath", "/h/controls"}, {"localPath", fd.string()}}), kOkNull);
  EXPECT_EQ(files_below(local_), (std::vector<std::string>{"fd/controls/plain.txt"}));
  // Each name left out is logged, as it would show in a listing.
  auto skipped = [&] {
    std::set<std::string> lines;
    for (const auto& e : events_->all(std::string("session-log-") + kSession))
      lines.insert(e.value("msg", std::string()));
    return std::all_of(control_names().begin(), control_names().end(), [&](const ControlName& c) {
      return lines.contains("Skipped remote entry with an unsafe name: /h/controls/" + c.printable);
    });
  };
  EXPECT_TRUE(wait_until(skipped, std::chrono::seconds(10)));
}

// A folder that holds itself, a tree too wide and names too long: the scan stops at its bounds
// with the error of a folder that cannot be read, writes nothing and gives its memory back.
TEST_F(HostileServer, AFolderDownloadScanStopsAtItsBounds) {
  std::string too_deep = "/h/loop";
  for (int i = 0; i <= 100; ++i) too_deep += "/loop";
  struct Case {
    std::string remote;
    std::string prefix;  // of the error
    std::string bound;   // the error's end
    std::uint64_t total;
  };
  const Case cases[] = {
      {"/h/loop", "read_dir " + too_deep, ": more than 100 folder levels below the download's root", 101 * 4},
      {"/h/wide", "read_dir /h/wide/", ": more than 1000000 entries below the download's root", 0},
      {"/h/long", "read_dir /h/long/", ": more than 256 MiB of paths below the download's root", 0},
  };
  const fs::path dl = local_ / "dl";
  fs::create_directories(dl);
  const std::uint64_t before = bridge_memory("VmRSS:");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    const std::size_t seen = events_->all(kTransferEvent).size();
    const std::string error =
        error_of(call("sftp_download_dir", {{"remotePath", c.remote}, {"localPath", dl.string()}}));
    EXPECT_TRUE(error.starts_with(c.prefix) && error.ends_with(c.bound)) << error;
    auto last = events_->wait(kTransferEvent, seen + 1);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["status"], "error");
    EXPECT_EQ((*last)["error"], error);
    EXPECT_EQ((*last)["bytes"], 0);
    EXPECT_EQ((*last)["total"], c.total);
    EXPECT_TRUE(fs::is_empty(dl));
    EXPECT_LT(bridge_memory("VmRSS:"), before + (64ull << 20));
  }
  EXPECT_LT(bridge_peak_memory(), 1ull << 30);
  // One listing alone is bounded by what its names hold, too.
  EXPECT_EQ(error_of(call("sftp_list_dir", {{"path", "/h/heavy"}})),
            "Too many entries: a folder listing stops at 64 MiB of names");
}

TEST_F(HostileServer, SpecialFilesAndEndlessAnswersKeepTheSessionAnswering) {
  const fs::path dl = local_ / "dl";
  fs::create_directories(dl);
  EXPECT_EQ(error_of(download("/h/special/fifo", dl / "fifo")), "Not a regular file: /h/special/fifo");
  EXPECT_EQ(error_of(call("sftp_prepare_drag", {{"remotePath", "/h/special/fifo"}})), "not a regular file");
  EXPECT_EQ(read_text(log_path()).find("'open', b'/h/special/fifo'"), std::string::npos);

  // A file without end: the in-memory copy stops at its ceiling; a download streams until cancelled.
  EXPECT_EQ(error_of(call("sftp_prepare_drag", {{"remotePath", "/h/special/endless"}})), "file is larger than 256 MiB");
  EXPECT_LT(bridge_peak_memory(), 1ull << 30);
  const std::size_t seen = events_->all(kTransferEvent).size();
  std::thread canceller([&] {
    auto first = events_->wait(kTransferEvent, seen);
    ASSERT_TRUE(first);
    invoke("sftp_cancel_transfer", {{"transferId", (*first)["id"]}});
  });
  EXPECT_EQ(error_of(download("/h/special/endless", dl / "endless")), "cancelled");
  canceller.join();
  EXPECT_TRUE(fs::is_empty(dl));

  // A folder without end.
  EXPECT_EQ(error_of(call("sftp_list_dir", {{"path", "/h/special/many"}})),
            "Too many entries: a folder listing stops at 200000");
  EXPECT_TRUE(error_of(call("sftp_download_dir", {{"remotePath", "/h/special"}, {"localPath", dl.string()}}))
                  .starts_with("read_dir /h/special/many: Too many entries"));
  EXPECT_TRUE(fs::is_empty(dl));
  EXPECT_LT(bridge_peak_memory(), 1ull << 30);

  // A write refused part-way: the error event never shows fewer bytes than the last progress.
  write_text(local_ / "big.bin", std::string(96u << 20, 'b'));
  const std::size_t before_upload = events_->all(kTransferEvent).size();
  EXPECT_TRUE(error_of(call("sftp_upload_file", {{"localPath", (local_ / "big.bin").string()},
                                                 {"remotePath", "/h/special/full"},
                                                 {"overwrite", true}}))
                  .starts_with("write: "));
  std::vector<json> upload;
  for (int i = 0; i < 500 && (upload.empty() || upload.back()["status"] != "error"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    upload.clear();
    auto all = events_->all(kTransferEvent);
    for (std::size_t n = before_upload; n < all.size(); ++n) upload.push_back(all[n]);
  }
  ASSERT_GE(upload.size(), 2u);
  ASSERT_EQ(upload.back()["status"], "error");
  EXPECT_GE(upload.back()["bytes"].get<std::uint64_t>(), upload[upload.size() - 2]["bytes"].get<std::uint64_t>());

  auto root = call("sftp_list_dir", {{"path", "/h"}});
  ASSERT_TRUE(root.contains("ok")) << root.dump();
  EXPECT_EQ(root["ok"]["entries"].size(), 2u);
}

// A mirror of the hostile tree, through the bridge: the initial sync and the stop.
class HostileMirror : public HostileServer {
 protected:
  // Starts a mirror of `remote` into `local`, waits until it watches or fails (or `enough`
  // says so of an update), stops it and answers the last update.
  json mirror_once(
      const std::string& remote, const fs::path& local,
      const std::function<bool(const json&)>& enough = [](const json&) { return false; }) {
    fs::create_directories(local);
    auto started = call("start_mirror", {{"sessionId", kSession},
                                         {"spec",
                                          {{"local", local.string()},
                                           {"remote", remote},
                                           {"soft_delete", true},
                                           {"excludes", json::array()},
                                           {"conflict_resolution", "local"}}}});
    if (!started.contains("ok")) return started;
    const std::string id = started["ok"].get<std::string>();
    const std::string name = std::string("mirror-update-") + kSession;
    json last;
    for (std::size_t n = 0;; ++n) {
      auto update = events_->wait(name, n, std::chrono::seconds(60));
      if (!update) break;
      if ((*update)["id"] != id) continue;
      last = *update;
      if (last["state"] == "watching" || last["state"] == "error" || enough(last)) break;
    }
    (void)invoke("stop_mirror", {{"mirrorId", id}});
    return last;
  }
};

TEST_F(HostileMirror, ControlCharactersAndEndlessTreesAreNotMirrored) {
  const json controls = mirror_once("/h/controls", local_ / "controls");
  EXPECT_EQ(controls["state"], "watching") << controls.dump();
  EXPECT_EQ(files_below(local_ / "controls"), (std::vector<std::string>{"plain.txt"}));
  auto skipped = [&] {
    std::set<std::string> paths;
    for (const auto& e : events_->all(std::string("mirror-log-") + kSession))
      if (e.value("event", "") == "skip" &&
          e.value("message", "") == "a control character in a remote name is not carried over")
        paths.insert(e.value("path", ""));
    return paths.size() == control_names().size() &&
           std::all_of(control_names().begin(), control_names().end(),
                       [&](const ControlName& c) { return paths.contains(c.printable); });
  };
  EXPECT_TRUE(wait_until(skipped, std::chrono::seconds(10)));

  // The dry run of a folder that holds itself says where the remote walk stopped.
  std::string too_deep = "/h/loop";
  for (int i = 0; i <= 100; ++i) too_deep += "/loop";
  fs::create_directories(local_ / "loop");
  const json spec = {{"local", (local_ / "loop").string()},
                     {"remote", "/h/loop"},
                     {"soft_delete", true},
                     {"excludes", json::array()},
                     {"conflict_resolution", "local"}};
  EXPECT_EQ(error_of(call("mirror_dry_run", {{"sessionId", kSession}, {"spec", spec}})),
            "read_dir " + too_deep + ": more than 100 folder levels below the mirror's root");
  const json wide = mirror_once("/h/wide", local_ / "wide");
  EXPECT_EQ(wide["state"], "error") << wide.dump();
  EXPECT_TRUE(fs::is_empty(local_ / "wide"));
}

TEST_F(HostileMirror, HostileNamesAndEndlessAnswersStayOutsideTheLocalRoot) {
  const json names = mirror_once("/h/names", local_ / "mirror");
  EXPECT_EQ(names["state"], "watching") << names.dump();
  // Whatever arrived arrived below the root, and never through a name that climbs or splits.
  for (const auto& f : files_below(local_)) {
    EXPECT_TRUE(f.starts_with("mirror/")) << f;
    EXPECT_EQ(f.find("../"), std::string::npos) << f;
    EXPECT_EQ(f.find("escape"), std::string::npos) << f;
  }
  EXPECT_EQ(read_text(local_ / "mirror" / "plain.txt"), "plain");
  EXPECT_FALSE(fs::exists(local_ / "x"));
  EXPECT_FALSE(fs::exists(local_ / "a"));

  // A FIFO, a file without end and a folder without end: the FIFO is never opened, the endless
  // file streams to disk until the mirror is stopped and leaves no temporary copy, memory stays
  // bounded and the session keeps answering.
  const json special =
      mirror_once("/h/special", local_ / "special", [](const json& u) { return u["transfer_done"].get<int>() >= 1; });
  EXPECT_NE(special["state"], "watching") << special.dump();
  EXPECT_EQ(read_text(log_path()).find("'open', b'/h/special/fifo'"), std::string::npos);
  for (int i = 0; i < 250 && invoke("list_mirrors", {{"sessionId", kSession}})["ok"].size() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(invoke("list_mirrors", {{"sessionId", kSession}})["ok"].size(), 0u);
  for (const auto& f : files_below(local_ / "special")) EXPECT_EQ(f.find("tessaline-tmp"), std::string::npos) << f;
  EXPECT_LT(bridge_peak_memory(), 1ull << 30);
  auto root = call("sftp_list_dir", {{"path", "/h"}});
  ASSERT_TRUE(root.contains("ok")) << root.dump();
}

}  // namespace hardening
}  // namespace
}  // namespace tessaline::test
