// The remote side of the file manager through the bridge, as the page drives it, against a real
// sshd on loopback: listing (a sparse 5 GiB file with its exact size), the remote changes, file
// and folder transfers both ways with their progress events, cancel, and the mended faults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "test_support/sftp_session_fixture.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Part of the event names the tests wait on, and of the drag staging folder's name, so the checks
// build their expected strings from it.
constexpr const char* kSession = "session-sftp-1";
// 5368709120 bytes, above the 32-bit limit of 4294967295. A size cut to 32 bits would come out as
// 1 GiB and fail the listing check.
constexpr std::uint64_t kFiveGiB = 5ull << 30;

// The same seed gives the same bytes in each run. The content is binary, zero bytes included, so
// code that treats it as text or stops at a terminator would show up in the comparisons.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// ftruncate sets the length without writing data, so files of several GiB take next to no disk
// space and read back as zeros.
void make_sparse(const fs::path& p, std::uint64_t size) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// Transfer ids are generated by the bridge and are not part of a command's answer, so the helpers
// work from the event stream: they number transfers by first appearance, turn that number into an
// id and gather the events carrying it.
class SftpBridge : public SftpSessionFixture {
 protected:
  SftpBridge() : SftpSessionFixture(kSession) {}

  std::vector<json> transfer_events() { return events_->all(std::string("sftp-transfer-") + kSession); }
  // The events of the transfer whose first event is the nth one seen.
  std::vector<json> events_of(const std::string& id) {
    // Arrival order is kept, so the front is the transfer's first event and the back its latest.
    std::vector<json> out;
    for (auto& e : transfer_events())
      if (e["id"] == id) out.push_back(e);
    return out;
  }
  // The events of the nth transfer, once its final event has come through the stream (events can
  // trail the command's answer).
  std::vector<json> finished(std::size_t nth) {
    // Up to 1500 rounds of 20 ms, about 30 seconds. The events are fetched afresh in each round
    // because more may have arrived since.
    for (int i = 0; i < 1500; ++i) {
      auto id = nth_transfer_id(nth);
      if (!id.empty()) {
        // The id was taken from an event already received, so this list has at least one element
        // and back() is valid.
        auto ev = events_of(id);
        auto status = ev.back()["status"];
        if (status == "done" || status == "error" || status == "cancelled") return ev;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "transfer " << nth << " never ended";
    // One empty object instead of an empty list: callers go straight to back()["status"], which
    // then reads as null and fails the comparison without touching an empty vector.
    return {json::object()};
  }
  // Counts distinct ids from zero. Events with the ids a, a, b, a give the list a, b, so 1 means
  // b. The result is empty while fewer transfers have been seen.
  std::string nth_transfer_id(std::size_t nth) {
    std::vector<std::string> ids;
    for (auto& e : transfer_events()) {
      auto id = e["id"].get<std::string>();
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return nth < ids.size() ? ids[nth] : "";
  }
};

TEST_F(SftpBridge, ListingAndRemoteChanges) {
  make_sparse(remote_ / "sparse.img", kFiveGiB);
  remote_file(remote_ / "Banana.txt", "banana");
  fs::create_directories(remote_ / "zeta");
  ::symlink("zeta", (remote_ / "link").c_str());

  auto home = call("sftp_list_dir", {{"path", ""}});
  // An empty path means the login user's home folder, looked up here in the system's user
  // database.
  EXPECT_EQ(home["ok"]["current_path"], fs::path(::getpwnam(sshd_.user().c_str())->pw_dir).string());

  // The path goes through zeta and back out, so the answer must hold the resolved folder and not
  // the text that was sent.
  auto listing = call("sftp_list_dir", {{"path", remote_.string() + "/zeta/.."}})["ok"];
  EXPECT_EQ(listing["current_path"], remote_.string());
  std::vector<std::string> names;
  for (auto& e : listing["entries"]) names.push_back(e["name"]);
  // Folders come first: zeta leads although its name sorts last. The link points to a folder but
  // is listed among the files, in line with its false is_dir below.
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "Banana.txt", "link", "sparse.img"}));
  EXPECT_EQ(listing["entries"][3]["size"].get<std::uint64_t>(), kFiveGiB);
  EXPECT_EQ(listing["entries"][3]["path"], (remote_ / "sparse.img").string());
  EXPECT_EQ(listing["entries"][2]["is_dir"], false);
  // The permissions field carries the whole mode, file type included. Masking with 0170000 leaves
  // the type bits, and 040000 is a directory.
  EXPECT_EQ(listing["entries"][0]["permissions"].get<std::uint32_t>() & 0170000, 040000u);
  EXPECT_EQ(listing["entries"][1]["uid"], uid_);

  const std::string base = remote_.string();
  EXPECT_EQ(call("sftp_create_dir", {{"path", base + "/made"}}), kOkNull);
  EXPECT_TRUE(fs::is_directory(remote_ / "made"));
  // A folder that already exists is an error here, not a quiet success.
  EXPECT_TRUE(call("sftp_create_dir", {{"path", base + "/made"}})["err"].get<std::string>().starts_with("Failure: "));
  // Rename into folders that do not exist yet: they are made, then the rename is tried again.
  EXPECT_EQ(call("sftp_rename", {{"oldpath", base + "/Banana.txt"}, {"newpath", base + "/x/y/b.txt"}}), kOkNull);
  EXPECT_EQ(read_text(remote_ / "x/y/b.txt"), "banana");
  // The folder x exists by now, made by the rename above, so the missing file can only be the
  // source. Making parents and trying again must not hide that error.
  auto missing = call("sftp_rename", {{"oldpath", base + "/nope"}, {"newpath", base + "/x/nope"}});
  EXPECT_EQ(missing["err"], "rename '" + base + "/nope' -> '" + base + "/x/nope': No such file: No such file");

  // The mode travels alone and whole: setuid kept, size untouched.
  EXPECT_EQ(call("sftp_set_permissions", {{"path", base + "/x/y/b.txt"}, {"permissions", 04750}}), kOkNull);
  struct stat st {};
  ASSERT_EQ(::stat((remote_ / "x/y/b.txt").c_str(), &st), 0);
  // The mask 07777 drops the file type and keeps the setuid bit with the permissions. The size of
  // 6 is the length of "banana".
  EXPECT_EQ(st.st_mode & 07777, 04750u);
  EXPECT_EQ(st.st_size, 6);
  // The listing showed this owner already, so no real change of owner is asked for. A null gid is
  // accepted in place of a number.
  EXPECT_EQ(call("sftp_set_owner", {{"path", base + "/x/y/b.txt"}, {"uid", uid_}, {"gid", nullptr}}), kOkNull);
  // The error names a metadata read: a mode change on a missing path already fails at that step.
  EXPECT_EQ(call("sftp_set_permissions", {{"path", base + "/gone"}, {"permissions", 0644}})["err"],
            "[SFTP] METADATA_READ_FAILED: No such file: No such file");

  // Removing the link must leave its target alone, which the next check on zeta confirms.
  EXPECT_EQ(call("sftp_remove_file", {{"path", base + "/link"}}), kOkNull);
  EXPECT_TRUE(fs::is_directory(remote_ / "zeta"));
  EXPECT_EQ(call("sftp_remove_dir", {{"path", base + "/x"}}), kOkNull);  // not empty: emptied first
  EXPECT_FALSE(fs::exists(remote_ / "x"));
  // Sent through invoke so that it can name a session that was not connected.
  EXPECT_EQ(invoke("sftp_list_dir", {{"sessionId", "session-unknown"}, {"path", ""}})["err"], "Session not connected");
}

TEST_F(SftpBridge, SingleFilesBothWaysWithProgress) {
  // 3145745 bytes. The extra 17 keep the length off a round block size, so a short last piece is
  // copied too.
  const std::string data = random_bytes(3 * 1024 * 1024 + 17, 3);
  write_text(local_ / "up.bin", data);
  const std::string remote = (remote_ / "up.bin").string();
  EXPECT_EQ(call("sftp_upload_file", {{"localPath", (local_ / "up.bin").string()}, {"remotePath", remote}}), kOkNull);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(read_text(remote) == data);
  auto up = finished(0);
  ASSERT_GE(up.size(), 2u);
  // The first event goes out before any byte is counted but already knows the full size. The id is
  // generated, so it is taken from the event itself.
  EXPECT_EQ(up.front(), (json{{"bytes", 0},
                              {"error", nullptr},
                              {"id", up.front()["id"]},
                              {"kind", "upload"},
                              {"name", "up.bin"},
                              {"status", "progress"},
                              {"total", data.size()}}));
  EXPECT_EQ(up.back()["status"], "done");
  EXPECT_EQ(up.back()["bytes"], data.size());
  // Starts after the first event and stops before the last, so what is checked is that no final
  // status turns up in the middle.
  for (std::size_t i = 1; i + 1 < up.size(); ++i) EXPECT_EQ(up[i]["status"], "progress");

  // Without an overwrite flag an existing destination is refused. The answer is a fixed prefix
  // followed by the path in the way.
  EXPECT_EQ(call("sftp_upload_file", {{"localPath", (local_ / "up.bin").string()}, {"remotePath", remote}})["err"],
            "EXISTS:" + remote);
  const std::string down = (local_ / "down.bin").string();
  EXPECT_EQ(call("sftp_download_file", {{"remotePath", remote}, {"localPath", down}}), kOkNull);
  EXPECT_TRUE(read_text(down) == data);
  // Number 1, although an upload was refused in between: an EXISTS refusal sends no transfer
  // events and so takes no number.
  auto dn = finished(1);
  EXPECT_EQ(dn.front()["kind"], "download");
  EXPECT_EQ(dn.back(), (json{{"bytes", data.size()},
                             {"error", nullptr},
                             {"id", dn.front()["id"]},
                             {"kind", "download"},
                             {"name", "up.bin"},
                             {"status", "done"},
                             {"total", data.size()}}));
  EXPECT_EQ(call("sftp_download_file", {{"remotePath", remote}, {"localPath", down}})["err"], "EXISTS:" + down);

  // An empty file, and a source that is not there.
  remote_file(remote_ / "empty", "");
  // There are no bytes to copy, yet the local file must still be created.
  EXPECT_EQ(call("sftp_download_file",
                 {{"remotePath", (remote_ / "empty").string()}, {"localPath", (local_ / "empty").string()}}),
            kOkNull);
  EXPECT_EQ(fs::file_size(local_ / "empty"), 0u);
  auto gone = call("sftp_download_file",
                   {{"remotePath", (remote_ / "gone").string()}, {"localPath", (local_ / "gone").string()}});
  EXPECT_EQ(gone["err"], "Failed to open remote file: No such file: No such file");
  // Upload 0, download 1, the empty file 2, this one 3. The two EXISTS refusals are not counted,
  // while a source that fails to open is.
  EXPECT_EQ(finished(3).back()["status"], "error");
}

TEST_F(SftpBridge, CancelEndsTransfersAsThePaneExpects) {
  // Large enough that the copy is still running when the cancel arrives.
  make_sparse(remote_ / "huge.img", 8ull << 30);
  const std::string down = (local_ / "huge.img").string();
  // The download call blocks until the transfer ends, so the cancel has to come from a second
  // thread. It waits for the first event because that is where the id can be learned.
  std::thread canceller([&] {
    auto first = events_->wait(std::string("sftp-transfer-") + kSession, 0);
    ASSERT_TRUE(first);
    invoke("sftp_cancel_transfer", {{"transferId", (*first)["id"]}});
  });
  auto r = call("sftp_download_file", {{"remotePath", (remote_ / "huge.img").string()}, {"localPath", down}});
  canceller.join();
  EXPECT_EQ(r["err"], "cancelled");
  auto ev = finished(0);
  EXPECT_EQ(ev.back()["status"], "cancelled");
  // Fewer bytes than the full size shows that the copy was stopped midway and had not simply
  // finished.
  EXPECT_LT(ev.back()["bytes"].get<std::uint64_t>(), 8ull << 30);
  EXPECT_FALSE(fs::exists(down));  // the partial download is gone

  make_sparse(local_ / "big-up.img", 8ull << 30);
  std::thread canceller2([&] {
    // The index skips the events of the first transfer. If the download sent 12 of them, numbered
    // 0 to 11, index 12 is the upload's first, so the cancel cannot pick up the old id.
    auto first = events_->wait(std::string("sftp-transfer-") + kSession, ev.size());
    ASSERT_TRUE(first);
    invoke("sftp_cancel_transfer", {{"transferId", (*first)["id"]}});
  });
  auto r2 = call("sftp_upload_file",
                 {{"localPath", (local_ / "big-up.img").string()}, {"remotePath", (remote_ / "big-up.img").string()}});
  canceller2.join();
  EXPECT_EQ(r2["err"], "cancelled");
  auto ev2 = finished(1);
  EXPECT_EQ(ev2.back()["status"], "cancelled");
  ASSERT_TRUE(fs::exists(remote_ / "big-up.img"));  // the partial upload stays
  // The last reported count must equal what is on the server, so bytes are not reported before
  // they have landed nor left out of the final event.
  EXPECT_EQ(fs::file_size(remote_ / "big-up.img"), ev2.back()["bytes"].get<std::uint64_t>());
  // Cancelling an unknown id is answered as a success, so a cancel that names no running transfer
  // is not an error.
  EXPECT_EQ(invoke("sftp_cancel_transfer", {{"transferId", "no-such-id"}}), kOkNull);
}

TEST_F(SftpBridge, FolderTreesBothWays) {
  const fs::path tree = local_ / "proj";
  fs::create_directories(tree / "a/b");
  fs::create_directories(tree / "empty");
  write_text(tree / "a/b/c.txt", random_bytes(700000, 9));
  write_text(tree / "zero", "");
  write_text(tree / "back\\slash", "bs");
  // These two bytes are not valid UTF-8. Linux file names are plain bytes, so the name must cross
  // the bridge unchanged both ways.
  write_text(tree / "bad-\xff\xfe", "not utf-8");
  write_text(tree / ".hidden", "h");
  ::symlink("a", (tree / "link").c_str());
  ::mkfifo((tree / "pipe").c_str(), 0644);

  // The trailing slash must not alter the result: the tree lands in proj below the remote folder,
  // the same place the later call without a slash finds occupied.
  EXPECT_EQ(call("sftp_upload_dir", {{"localPath", tree.string()}, {"remotePath", remote_.string() + "/"}}), kOkNull);
  const fs::path up = remote_ / "proj";
  EXPECT_EQ(read_text(up / "a/b/c.txt"), read_text(tree / "a/b/c.txt"));
  EXPECT_TRUE(fs::is_directory(up / "empty"));
  EXPECT_EQ(fs::file_size(up / "zero"), 0u);
  EXPECT_EQ(read_text(up / "back\\slash"), "bs");  // one name, not a folder "back"
  EXPECT_FALSE(fs::exists(up / "back"));
  EXPECT_EQ(read_text(up / "bad-\xff\xfe"), "not utf-8");
  EXPECT_TRUE(fs::exists(up / ".hidden"));
  // symlink_status looks at the entry itself, so a copied link would be noticed even if its target
  // were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(up / "link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(up / "pipe")));
  auto logs = events_->log(kSession);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Skipped " + (tree / "pipe").string() + ": not a regular file"),
            logs.end());
  auto ev = finished(0);
  // A folder transfer announces itself with a total of 0, unlike a single file. The real total is
  // there by the final event.
  EXPECT_EQ(ev.front(), (json{{"bytes", 0},
                              {"error", nullptr},
                              {"id", ev.front()["id"]},
                              {"kind", "upload"},
                              {"name", "proj"},
                              {"status", "progress"},
                              {"total", 0}}));
  // 700000 for c.txt, 2 for "bs", 9 for "not utf-8" and 1 for "h" make 700012. The empty file adds
  // nothing, and the skipped link and pipe are not counted.
  const std::uint64_t total = 700000 + 2 + 9 + 1;
  EXPECT_EQ(ev.back()["status"], "done");
  EXPECT_EQ(ev.back()["bytes"], total);
  EXPECT_EQ(ev.back()["total"], total);
  EXPECT_EQ(call("sftp_upload_dir", {{"localPath", tree.string()}, {"remotePath", remote_.string()}})["err"],
            "EXISTS:" + up.string());

  // Back down: links on the server are not followed; empty folders are not made; a name with a
  // backslash is left out with a log line.
  ::symlink("a", (up / "rlink").c_str());
  const fs::path dl = local_ / "dl";
  EXPECT_EQ(call("sftp_download_dir", {{"remotePath", up.string() + "/"}, {"localPath", dl.string()}}), kOkNull);
  for (auto rel : {"a/b/c.txt", "zero", "bad-\xff\xfe", ".hidden"})
    EXPECT_EQ(read_text(dl / "proj" / rel), read_text(tree / rel)) << rel;
  EXPECT_FALSE(fs::exists(dl / "proj/empty"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dl / "proj/rlink")));
  EXPECT_FALSE(fs::exists(dl / "proj/back\\slash"));
  auto dv = finished(1);  // the log line goes out before the end
  EXPECT_EQ(dv.back()["status"], "done");
  // 700010: the 2 bytes of the skipped backslash file are missing from the total as well as from
  // the count, so the transfer still ends at its full size.
  EXPECT_EQ(dv.back()["bytes"], total - 2);
  EXPECT_EQ(dv.back()["total"], total - 2);
  logs = events_->log(kSession);
  EXPECT_NE(
      std::find(logs.begin(), logs.end(), "Skipped remote entry with an unsafe name: " + (up / "back\\slash").string()),
      logs.end());
  EXPECT_EQ(dv.back()["name"], "proj");
  EXPECT_EQ(call("sftp_download_dir", {{"remotePath", up.string()}, {"localPath", dl.string()}})["err"],
            "EXISTS:" + (dl / "proj").string());

  // Up again over the tree that is there: its folders exist already and are used as they are.
  write_text(tree / "a/b/c.txt", "second");
  EXPECT_EQ(
      call("sftp_upload_dir", {{"localPath", tree.string()}, {"remotePath", remote_.string()}, {"overwrite", true}}),
      kOkNull);
  // The file shrinks from 700000 bytes to 6, so comparing the whole text also shows that no old
  // tail is left behind.
  EXPECT_EQ(read_text(up / "a/b/c.txt"), "second");
  EXPECT_EQ(finished(2).back()["status"], "done");
}

TEST_F(SftpBridge, AFolderRootThatCannotBeMadeIsAFailure) {
  // The folder holds no file, so the failure must come from making the root itself and not from a
  // copy.
  fs::create_directories(remote_ / "only-empty");
  write_text(local_ / "plain-file", "x");
  // The destination root would sit below a regular file.
  auto r = call("sftp_download_dir",
                {{"remotePath", (remote_ / "only-empty").string()}, {"localPath", (local_ / "plain-file").string()}});
  // Checked first because the next line reads the error as a string, which would throw if it were
  // absent.
  ASSERT_TRUE(r.contains("err")) << r.dump();
  EXPECT_TRUE(r["err"].get<std::string>().starts_with("create root: ")) << r.dump();
  auto ev = finished(0);
  EXPECT_EQ(ev.back()["status"], "error");

  fs::create_directories(local_ / "src");
  // An upload makes its own root but not missing parents above it, unlike the rename in the first
  // test, which creates them.
  auto u = call("sftp_upload_dir",
                {{"localPath", (local_ / "src").string()}, {"remotePath", remote_.string() + "/no/such"}});
  EXPECT_TRUE(u["err"].get<std::string>().starts_with("mkdir " + remote_.string() + "/no/such/src: No such file"))
      << u.dump();
  EXPECT_EQ(finished(1).back()["status"], "error");
}

// A file standing where a folder of the tree must go ends the download, naming the file's local
// folder; the files before it stay.
TEST_F(SftpBridge, ALocalFolderThatCannotBeMadeFailsTheDownload) {
  fs::create_directories(remote_ / "tree" / "sub" / "deeper");
  write_text(remote_ / "tree" / "top.txt", "top");
  write_text(remote_ / "tree" / "sub" / "deeper" / "f.txt", "f");
  const fs::path dl = local_ / "dl";
  fs::create_directories(dl / "tree");
  write_text(dl / "tree" / "sub", "a file");
  // The root dl/tree is already there, so without overwrite the call would be refused before
  // reaching the blocked folder.
  auto r = call("sftp_download_dir",
                {{"remotePath", (remote_ / "tree").string()}, {"localPath", dl.string()}, {"overwrite", true}});
  const std::string expected = "mkdir " + (dl / "tree" / "sub" / "deeper").string() + ": Not a directory (os error 20)";
  EXPECT_EQ(r, (json{{"err", expected}}));
  auto ev = finished(0);
  EXPECT_EQ(ev.back()["status"], "error");
  EXPECT_EQ(ev.back()["error"], expected);
  // 3 bytes of "top" had arrived out of 4 expected in all, the missing one being the "f" of the
  // deeper file.
  EXPECT_EQ(ev.back()["bytes"], 3);
  EXPECT_EQ(ev.back()["total"], 4);
  EXPECT_EQ(read_text(dl / "tree" / "top.txt"), "top");
  EXPECT_EQ(read_text(dl / "tree" / "sub"), "a file");
}

// The close goes out right behind the writes: a write the server refuses is still the answer,
// never a close that looks like success.
TEST_F(SftpBridge, AWriteTheServerRefusesFailsTheUpload) {
  write_text(local_ / "small.bin", random_bytes(3000, 3));
  write_text(local_ / "large.bin", random_bytes(3 * 1024 * 1024, 4));
  std::size_t nth = 0;
  // Linux lets /dev/full be opened but fails writes to it with a full-disk error. The small file
  // needs few writes, so its close follows at once, while the large one has many writes to be
  // refused. The device already exists, hence the overwrite flag.
  for (const char* name : {"small.bin", "large.bin"}) {
    auto r = call("sftp_upload_file",
                  {{"localPath", (local_ / name).string()}, {"remotePath", "/dev/full"}, {"overwrite", true}});
    ASSERT_TRUE(r.contains("err")) << name << ": " << r.dump();
    EXPECT_TRUE(r["err"].get<std::string>().starts_with("write: ")) << name << ": " << r.dump();
    EXPECT_EQ(finished(nth++).back()["status"], "error") << name;
  }
}

// Every file below `root` whose name marks an unfinished download.
std::vector<std::string> part_files_below(const fs::path& root) {
  std::vector<std::string> out;
  // A missing root counts as having no such files. The directory iterator would throw on it.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().ends_with(".tessaline-part")) out.push_back(e.path().string());
  return out;
}

// While one file of a folder download is copied the next is already opened (and its local file
// made when it shares the folder): a download that ends early leaves neither behind.
TEST_F(SftpBridge, AFolderDownloadThatEndsEarlyLeavesNoTemporaryFile) {
  fs::create_directories(remote_ / "pair");
  // Both files are far too large to finish before the cancel, so neither may appear under its
  // final name.
  make_sparse(remote_ / "pair" / "one.img", 8ull << 30);
  make_sparse(remote_ / "pair" / "two.img", 8ull << 30);
  const fs::path dl = local_ / "dl";
  fs::create_directories(dl);
  std::thread canceller([&] {
    auto first = events_->wait(std::string("sftp-transfer-") + kSession, 0);
    ASSERT_TRUE(first);
    invoke("sftp_cancel_transfer", {{"transferId", (*first)["id"]}});
  });
  auto r = call("sftp_download_dir", {{"remotePath", (remote_ / "pair").string()}, {"localPath", dl.string()}});
  canceller.join();
  EXPECT_EQ(r["err"], "cancelled");
  EXPECT_EQ(finished(0).back()["status"], "cancelled");
  EXPECT_FALSE(fs::exists(dl / "pair" / "one.img"));
  EXPECT_FALSE(fs::exists(dl / "pair" / "two.img"));
  EXPECT_EQ(part_files_below(dl), std::vector<std::string>{});

  // A file the server will not open, after one that arrives (the scan takes a folder's files
  // before those of its subfolders): the download fails on it and keeps the file before.
  fs::create_directories(remote_ / "tree" / "sub");
  ASSERT_EQ(::chown((remote_ / "tree").c_str(), uid_, gid_), 0);
  ASSERT_EQ(::chown((remote_ / "tree" / "sub").c_str(), uid_, gid_), 0);
  remote_file(remote_ / "tree" / "ok.txt", "ok");
  remote_file(remote_ / "tree" / "sub" / "locked.txt", "locked", 0);
  const fs::path dl2 = local_ / "dl2";
  fs::create_directories(dl2);
  auto failed = call("sftp_download_dir", {{"remotePath", (remote_ / "tree").string()}, {"localPath", dl2.string()}});
  const std::string locked = (remote_ / "tree" / "sub" / "locked.txt").string();
  ASSERT_TRUE(failed.contains("err")) << failed.dump();
  // In a folder download the error names the remote path, since the caller did not pick that file
  // itself.
  EXPECT_TRUE(failed["err"].get<std::string>().starts_with("open " + locked + ": Permission denied")) << failed.dump();
  EXPECT_EQ(finished(1).back()["status"], "error");
  EXPECT_EQ(read_text(dl2 / "tree" / "ok.txt"), "ok");
  EXPECT_FALSE(fs::exists(dl2 / "tree" / "sub" / "locked.txt"));
  EXPECT_EQ(part_files_below(dl2), std::vector<std::string>{});
}

TEST_F(SftpBridge, DragStagingLandsTheRemoteBytes) {
  // Several reads' worth of bytes of every value, and an empty file.
  const std::string data = random_bytes(3 * 32768 + 17, 7);
  remote_file(remote_ / "blob.bin", data);
  remote_file(remote_ / "empty", "");
  auto staged = call("sftp_prepare_drag", {{"remotePath", (remote_ / "blob.bin").string()}});
  ASSERT_TRUE(staged.contains("ok")) << staged.dump();
  const fs::path local = staged["ok"].get<std::string>();
  EXPECT_EQ(local.filename(), "blob.bin");
  // The staged file keeps its remote name, and the folder around it carries the session id. That
  // folder is what must be gone after the disconnect below.
  EXPECT_EQ(local.parent_path().filename(), std::string("drag_") + kSession);
  EXPECT_TRUE(local.parent_path().parent_path().filename().string().starts_with("tessaline-"));
  EXPECT_TRUE(read_text(local) == data);

  auto empty = call("sftp_prepare_drag", {{"remotePath", (remote_ / "empty").string()}});
  ASSERT_TRUE(empty.contains("ok")) << empty.dump();
  EXPECT_EQ(fs::file_size(empty["ok"].get<std::string>()), 0u);
  EXPECT_EQ(call("sftp_prepare_drag", {{"remotePath", (remote_ / "missing").string()}})["err"],
            "No such file: No such file");

  // Disconnecting removes the session's staging folder.
  EXPECT_EQ(call("disconnect_session", json::object()), kOkNull);
  EXPECT_FALSE(fs::exists(local.parent_path()));
}

TEST_F(SftpBridge, LiveEditUploadsEverySaveToItsOwnRemoteFile) {
  // Two files with the same name in different folders: copies told apart by name alone would
  // overwrite each other or upload to the wrong place.
  fs::create_directories(remote_ / "a");
  fs::create_directories(remote_ / "b");
  ASSERT_EQ(::chown((remote_ / "a").c_str(), uid_, gid_), 0);
  ASSERT_EQ(::chown((remote_ / "b").c_str(), uid_, gid_), 0);
  remote_file(remote_ / "a/notes.txt", "from a");
  remote_file(remote_ / "b/notes.txt", "from b");
  ASSERT_EQ(call("sftp_open_remote_file", {{"remotePath", (remote_ / "a/notes.txt").string()}}), kOkNull);
  ASSERT_EQ(call("sftp_open_remote_file", {{"remotePath", (remote_ / "b/notes.txt").string()}}), kOkNull);
  // The copies as they were handed to the default application.
  auto opened = json::parse(bridge_->call("GET", "/__test/opened").body);
  // The list follows the order of the two calls, so entry 0 is the copy of a and entry 1 that of
  // b.
  ASSERT_EQ(opened.size(), 2u) << opened.dump();
  const fs::path copy_a = opened[0]["target"].get<std::string>();
  const fs::path copy_b = opened[1]["target"].get<std::string>();
  EXPECT_NE(copy_a, copy_b);
  EXPECT_EQ(copy_a.filename(), "notes.txt");
  EXPECT_EQ(read_text(copy_a), "from a");
  EXPECT_EQ(read_text(copy_b), "from b");

  // Both files report under one event name, so the indexes below run across them: 0 to 2 for the
  // accepted saves, 3 for the refused one and 4 for the save after it. An extra event would shift
  // the later ones.
  const std::string status = std::string("sftp-sync-status-") + kSession;
  const json synced{{"message", "Auto-synced notes.txt"}, {"status", "success"}};
  // Written in place.
  write_text(copy_a, "a, edited in place");
  auto first = events_->wait(status, 0, 60s);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, synced);
  EXPECT_EQ(read_text(remote_ / "a/notes.txt"), "a, edited in place");
  EXPECT_EQ(read_text(remote_ / "b/notes.txt"), "from b");

  // Saved the way editors do: a new file renamed over the copy; shorter than before, so the
  // remote file must be truncated.
  const std::string bytes = random_bytes(70000, 11);
  write_text(copy_b.parent_path() / ".notes.txt.new", bytes);
  // The rename puts a different file under the old name, so the change must be noticed by path and
  // not through the file first opened. The hidden name used for a moment must not cause a report
  // of its own.
  fs::rename(copy_b.parent_path() / ".notes.txt.new", copy_b);
  auto second = events_->wait(status, 1, 60s);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, synced);
  EXPECT_TRUE(read_text(remote_ / "b/notes.txt") == bytes);
  // Here 2 bytes replace the 18 of the earlier edit, so an upload that did not cut the remote file
  // would leave the old ending in place.
  write_text(copy_a.parent_path() / ".notes.txt.new", "a2");
  fs::rename(copy_a.parent_path() / ".notes.txt.new", copy_a);
  auto third = events_->wait(status, 2, 60s);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, synced);
  EXPECT_EQ(read_text(remote_ / "a/notes.txt"), "a2");
  EXPECT_TRUE(read_text(remote_ / "b/notes.txt") == bytes);

  // A refused upload is reported and the live edit goes on.
  ASSERT_EQ(::chmod((remote_ / "a/notes.txt").c_str(), 0444), 0);
  write_text(copy_a, "refused");
  auto refused = events_->wait(status, 3, 60s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            (json{{"message", "Auto-sync failed: Failed to open remote file: Permission denied: Permission denied"},
                  {"status", "error"}}));
  ASSERT_EQ(::chmod((remote_ / "a/notes.txt").c_str(), 0644), 0);
  // Restoring the mode is followed by a new save, and it is that save's text which must arrive,
  // under the next index.
  write_text(copy_a, "a3");
  auto again = events_->wait(status, 4, 60s);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, synced);
  EXPECT_EQ(read_text(remote_ / "a/notes.txt"), "a3");
}

}  // namespace
}  // namespace tessaline::test
