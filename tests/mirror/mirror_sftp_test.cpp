// The scan and the single-file steps of a mirror against Debian's sftp-server over pipes, with the
// server's -P option refusing requests where a fault must be met: the plans of both walks, each
// conflict rule, excludes and our own leftovers, uploads that keep the old file until the new one
// takes its name, folders made by several transfers at once, and removals decided by status codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "file_manager/sftp/client_core.hpp"
#include "mirror/mirror_rules.hpp"
#include "mirror/mirror_scan.hpp"
#include "mirror/mirror_transfers.hpp"
#include "test_support/sftp_server_pipe.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;
using mirror::MirrorPlanEntry;
using mirror::ScanAccumulators;

void set_mtime(const fs::path& p, std::int64_t secs) {
  struct timespec t[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::int64_t mtime_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mtim.tv_sec;
}

void file(const fs::path& p, const std::string& text, std::int64_t mtime = 1'600'000'000) {
  fs::create_directories(p.parent_path());
  write_text(p, text);
  set_mtime(p, mtime);
}

std::vector<std::string> plan_lines(const std::vector<MirrorPlanEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.action + " " + e.path + " " + std::to_string(e.size));
  std::sort(out.begin(), out.end());
  return out;
}

class MirrorSftp : public ::testing::Test {
 protected:
  void SetUp() override {
    local_ = make_temp_dir("mirror-local");
    remote_ = make_temp_dir("mirror-remote");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(local_, ec);
    fs::remove_all(remote_, ec);
  }

  std::shared_ptr<sftp::SftpClient> connect(std::vector<std::string> options = {}) {
    auto transport = sftp_server_pipe(app_.runtime.executor(), options);
    auto r = app_.run(sftp::SftpClient::create(transport, app_.runtime.executor()));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : nullptr;
  }

  std::expected<ScanAccumulators, std::string> scan(std::shared_ptr<sftp::SftpClient> client,
                                                    std::string conflict = "local",
                                                    std::vector<std::string> excludes = {},
                                                    std::string remote_root = {}) {
    mirror::ScanContext ctx{client,   local_,   remote_root.empty() ? remote_.string() : remote_root,
                            excludes, conflict, &app_.runtime.blocking_pool()};
    auto task = [](mirror::ScanContext c) -> asio::awaitable<std::expected<ScanAccumulators, std::string>> {
      ScanAccumulators acc;
      auto r = co_await mirror::run_mirror_scan(c, acc);
      if (!r) co_return std::unexpected(r.error());
      co_return acc;
    };
    return app_.run(task(std::move(ctx)));
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return app_.run(std::move(task));
  }

  TestApp app_;
  fs::path local_;
  fs::path remote_;
};

TEST_F(MirrorSftp, ScanPlansBothWalksByTheirRules) {
  // In step: same size and second; no content is read.
  file(local_ / "same.txt", "same");
  file(remote_ / "same.txt", "same");
  // Same size, other time, same content: read, and still no entry.
  file(local_ / "touched.txt", "abc", 1'600'000'000);
  file(remote_ / "touched.txt", "abc", 1'600'000'100);
  // Only here, only there, nested.
  file(local_ / "a/b/new.txt", "12345");
  fs::create_directories(local_ / "empty/deeper");
  file(remote_ / "r/only.txt", "remote only");
  fs::create_directories(remote_ / "r/empty");
  // The trash folder at the top and names that begin like it are not the mirror's; deeper they are.
  file(remote_ / ".tessaline-trash/1/old.txt", "trashed");
  file(remote_ / ".tessaline-trashy", "x");
  file(remote_ / "sub/.tessaline-trash/kept.txt", "kept");
  // A local folder of that name is walked like any other.
  file(local_ / ".tessaline-trash/l.txt", "l");
  // Excluded on both sides, our own leftovers included.
  file(local_ / "notes.tmp", "x");
  file(remote_ / "node_modules/x/y.js", "x");
  file(local_ / "big.bin.tessaline-tmp", "partial");
  file(remote_ / "big.bin.tessaline-tmp", "partial");
  file(local_ / "skip.log", "x");
  file(remote_ / "skip.log", "x");
  // A local link is neither compared nor replaced: the remote file at its place stays there.
  file(remote_ / "link.txt", "remote");
  fs::create_symlink(local_ / "same.txt", local_ / "link.txt");

  auto client = connect();
  auto acc = scan(client, "local", {"*.log"});
  ASSERT_TRUE(acc) << acc.error();
  EXPECT_EQ(plan_lines(acc->entries), (std::vector<std::string>{
                                          "download-new r/only.txt 11",
                                          "download-new sub/.tessaline-trash/kept.txt 4",
                                          "upload-new .tessaline-trash/l.txt 1",
                                          "upload-new a/b/new.txt 5",
                                      }));
  EXPECT_EQ(acc->total_bytes, 21u);
  // same, touched, new, l on the local side; same, touched, only, kept on the remote side.
  EXPECT_EQ(acc->scanned_count, 8u);
  // The local walk's entries come first.
  ASSERT_EQ(acc->entries.size(), 4u);
  EXPECT_TRUE(acc->entries[0].action.starts_with("upload"));
  EXPECT_TRUE(acc->entries[3].action.starts_with("download"));

  // Trailing slashes on the remote root change nothing; the same state gives the same plan.
  auto again = scan(client, "local", {"*.log"}, remote_.string() + "//");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(plan_lines(again->entries), plan_lines(acc->entries));
}

TEST_F(MirrorSftp, ConflictRulesChooseTheWinningSide) {
  struct Case {
    std::string rule;
    bool remote_newer;
    bool same_size;
    std::string action;
  } cases[] = {
      {"local", true, true, "upload-modified"},   {"remote", false, true, "download-modified"},
      {"newer", true, true, "download-modified"}, {"newer", false, true, "upload-modified"},
      {"Remote", true, true, "upload-modified"},  {"", true, true, "upload-modified"},
      {"newer", false, false, "upload-modified"},  // a tie of times goes to the local side
  };
  auto client = connect();
  for (const auto& c : cases) {
    const std::int64_t local_time = 1'600'000'000;
    const std::int64_t remote_time = c.same_size ? (c.remote_newer ? local_time + 60 : local_time - 60) : local_time;
    file(local_ / "f.txt", "local-data", local_time);
    file(remote_ / "f.txt", c.same_size ? "remote-dat" : "remote-data-longer", remote_time);
    auto acc = scan(client, c.rule);
    ASSERT_TRUE(acc) << acc.error();
    ASSERT_EQ(acc->entries.size(), 1u) << c.rule;
    EXPECT_EQ(acc->entries[0].action, c.action) << c.rule << " newer=" << c.remote_newer;
    EXPECT_EQ(acc->entries[0].size, 10u) << "the local size, for a download too";
  }
}

TEST_F(MirrorSftp, OnlyAMissingRemoteFilePlansAnUpload) {
  file(local_ / "doc.txt", "local");
  file(remote_ / "doc.txt", "remote copy", 1'700'000'000);
  // A STAT the server refuses says nothing about the remote copy: the scan fails instead of
  // planning an upload over it.
  auto refused = scan(connect({"-P", "stat"}), "remote");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sftp stat " + (remote_ / "doc.txt").string() + ": Permission denied: Permission denied");
  // A server that lost the connection is no better.
  auto client = connect();
  client->core().shutdown("connection closed");
  auto lost = scan(client, "remote");
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().starts_with("sftp stat ")) << lost.error();
  // Really missing: an upload.
  fs::remove(remote_ / "doc.txt");
  auto missing = scan(connect(), "remote");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(plan_lines(missing->entries), std::vector<std::string>{"upload-new doc.txt 5"});
  // A local read failure in the middle of a comparison ends the scan.
  file(remote_ / "doc.txt", "REMOT", 1'700'000'000);
  ::chmod((local_ / "doc.txt").c_str(), 0);
  if (::access((local_ / "doc.txt").c_str(), R_OK) != 0) {
    auto unreadable = scan(connect());
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("local open \"" + (local_ / "doc.txt").string() + "\": "));
  }
}

TEST_F(MirrorSftp, UploadsReplaceTheTargetInOneStep) {
  auto client = connect();
  file(local_ / "f.txt", "new content");
  file(remote_ / "f.txt", "old content");
  auto up = [&](std::shared_ptr<sftp::SftpClient> c, fs::path from, std::string to) {
    return run(mirror::mirror_upload_file(*c, app_.runtime.blocking_pool(), from, to));
  };
  ASSERT_TRUE(up(client, local_ / "f.txt", (remote_ / "f.txt").string()));
  EXPECT_EQ(read_text(remote_ / "f.txt"), "new content");
  EXPECT_FALSE(fs::exists(remote_ / "f.txt.tessaline-tmp"));

  // Missing parents are made; an empty file arrives empty.
  file(local_ / "empty", "");
  ASSERT_TRUE(up(client, local_ / "empty", (remote_ / "x/y/empty").string()));
  EXPECT_TRUE(fs::is_regular_file(remote_ / "x/y/empty"));
  EXPECT_EQ(fs::file_size(remote_ / "x/y/empty"), 0u);

  // The new file takes the old one's name in one step: no removal of the target is needed, and a
  // server that refuses removals still gets the new content.
  file(local_ / "f.txt", "third");
  ASSERT_TRUE(up(connect({"-P", "remove"}), local_ / "f.txt", (remote_ / "f.txt").string()));
  EXPECT_EQ(read_text(remote_ / "f.txt"), "third");
  EXPECT_FALSE(fs::exists(remote_ / "f.txt.tessaline-tmp"));
  // A server without that rename: the target goes first, then the plain rename.
  file(local_ / "f.txt", "fourth");
  ASSERT_TRUE(up(connect({"-P", "posix-rename"}), local_ / "f.txt", (remote_ / "f.txt").string()));
  EXPECT_EQ(read_text(remote_ / "f.txt"), "fourth");

  // A refused open leaves nothing behind; a missing local file is named.
  auto no_open = up(connect({"-P", "open"}), local_ / "f.txt", (remote_ / "g.txt").string());
  ASSERT_FALSE(no_open);
  EXPECT_TRUE(no_open.error().starts_with("sftp open " + (remote_ / "g.txt.tessaline-tmp").string()));
  EXPECT_FALSE(fs::exists(remote_ / "g.txt.tessaline-tmp"));
  auto no_local = up(client, local_ / "missing", (remote_ / "g.txt").string());
  ASSERT_FALSE(no_local);
  EXPECT_TRUE(no_local.error().starts_with("local open " + (local_ / "missing").string() + ": "));
}

TEST_F(MirrorSftp, RememberedFoldersAreNotAskedAgainUntilAnOpenFails) {
  file(local_ / "f.txt", "remembered");
  auto up = [&](std::shared_ptr<sftp::SftpClient> c, std::string to, mirror::KnownRemoteFolders* known) {
    return run(mirror::mirror_upload_file(*c, app_.runtime.blocking_pool(), local_ / "f.txt", to, nullptr, known));
  };
  mirror::KnownRemoteFolders known;
  ASSERT_TRUE(up(connect(), (remote_ / "a/b/one.txt").string(), &known));
  for (const auto& p : {remote_, remote_ / "a", remote_ / "a/b"}) EXPECT_TRUE(known.contains(p.string())) << p;
  // A server that refuses every STAT: the folders that are remembered are not asked about, while
  // an upload that remembers nothing cannot tell its folders are there.
  ASSERT_TRUE(up(connect({"-P", "stat"}), (remote_ / "a/b/two.txt").string(), &known));
  EXPECT_EQ(read_text(remote_ / "a/b/two.txt"), "remembered");
  EXPECT_FALSE(up(connect({"-P", "stat"}), (remote_ / "a/b/three.txt").string(), nullptr));

  // A remembered folder that went away: the failed open asks about every prefix again, makes
  // what is missing, and the upload lands.
  fs::remove_all(remote_ / "a");
  ASSERT_TRUE(up(connect(), (remote_ / "a/b/four.txt").string(), &known));
  EXPECT_EQ(read_text(remote_ / "a/b/four.txt"), "remembered");
  EXPECT_FALSE(fs::exists(remote_ / "a/b/four.txt.tessaline-tmp"));
  // When the folder cannot be made again, the walk's failure is the upload's.
  fs::remove_all(remote_ / "a");
  auto refused = up(connect({"-P", "mkdir"}), (remote_ / "a/b/five.txt").string(), &known);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "mkdir " + (remote_ / "a").string() + ": Permission denied: Permission denied");
}

constexpr int kTransfers = 8;

TEST_F(MirrorSftp, ParallelTransfersMakeTheSameFolder) {
  auto client = connect();
  const std::string deep = (remote_ / "p/q/r/s").string();
  auto all = [](std::shared_ptr<sftp::SftpClient> c, std::string path) -> asio::awaitable<int> {
    auto ex = co_await asio::this_coro::executor;
    auto done = std::make_shared<Channel<bool>>(ex, kTransfers);
    for (int i = 0; i < kTransfers; ++i) {
      asio::co_spawn(ex, mirror::mirror_ensure_remote_dir(*c, path),
                     [done](std::exception_ptr, std::expected<void, std::string> r) {
                       done->try_send(asio::error_code{}, r.has_value());
                     });
    }
    int ok = 0;
    for (int i = 0; i < kTransfers; ++i) {
      auto [ec, made] = co_await done->async_receive(use_tuple);
      ok += !ec && made;
    }
    co_return ok;
  };
  EXPECT_EQ(run(all(client, deep)), kTransfers);
  EXPECT_TRUE(fs::is_directory(deep));
  // A refused MKDIR of a folder that is not there is a failure at that level.
  auto refused = run(mirror::mirror_ensure_remote_dir(*connect({"-P", "mkdir"}), (remote_ / "m/n").string()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "mkdir " + (remote_ / "m").string() + ": Permission denied: Permission denied");
  EXPECT_FALSE(fs::exists(remote_ / "m"));
}

TEST_F(MirrorSftp, HardDeleteDecidesByStatusAndAFreshLook) {
  auto client = connect();
  file(remote_ / "f.txt", "x");
  fs::create_directories(remote_ / "empty");
  file(remote_ / "full/inner.txt", "x");
  auto del = [&](const fs::path& p) { return run(mirror::mirror_hard_delete(*client, p.string())); };
  EXPECT_TRUE(del(remote_ / "f.txt"));
  EXPECT_FALSE(fs::exists(remote_ / "f.txt"));
  EXPECT_TRUE(del(remote_ / "empty"));
  EXPECT_FALSE(fs::exists(remote_ / "empty"));
  EXPECT_TRUE(del(remote_ / "never-there"));
  auto full = del(remote_ / "full");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().starts_with("rmdir " + (remote_ / "full").string() + ": ")) << full.error();
  EXPECT_TRUE(fs::exists(remote_ / "full/inner.txt"));
  auto refused = run(mirror::mirror_hard_delete(*connect({"-P", "remove"}), (remote_ / "full/inner.txt").string()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "rm " + (remote_ / "full/inner.txt").string() + ": Permission denied: Permission denied");
}

TEST_F(MirrorSftp, DownloadsArriveWholeWithTheRemoteTime) {
  auto client = connect();
  file(remote_ / "d/e/f.bin", std::string(200'000, 'z'), 1'650'000'000);
  mirror::TransferInput in;
  in.sftp = client;
  in.blocking = &app_.runtime.blocking_pool();
  in.local_root = local_;
  in.remote_root = remote_.string();
  in.entry = MirrorPlanEntry{"d/e/f.bin", 200'000, "download-new"};
  in.download = true;
  auto out = run(mirror::mirror_transfer_task(in));
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(read_text(local_ / "d/e/f.bin"), std::string(200'000, 'z'));
  EXPECT_EQ(mtime_of(local_ / "d/e/f.bin"), 1'650'000'000);
  EXPECT_FALSE(fs::exists(local_ / "d/e/f.bin.tessaline-tmp"));

  // Stat works, open is refused: no temporary file appears.
  in.sftp = connect({"-P", "open"});
  in.entry.path = "d/e/g.bin";
  file(remote_ / "d/e/g.bin", "g");
  out = run(mirror::mirror_transfer_task(in));
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.error->starts_with("sftp open " + (remote_ / "d/e/g.bin").string() + ": "));
  EXPECT_FALSE(fs::exists(local_ / "d/e/g.bin.tessaline-tmp"));
  EXPECT_EQ(out.size, 200'000u) << "the entry's size, not the bytes moved";

  // A path that leaves the root touches nothing.
  in.entry.path = "../outside.txt";
  out = run(mirror::mirror_transfer_task(in));
  EXPECT_EQ(out.error.value_or(""), "path mapping failed");
}

// Hostile trees on both sides: special files, links and names that would leave the root, and
// trees too deep to walk.
TEST_F(MirrorSftp, ScanPlansOnlyWhatLandsInsideTheRoots) {
  file(remote_ / "plain.txt", "plain");
  ASSERT_EQ(::mkfifo((remote_ / "pipe").c_str(), 0644), 0);
  // A local link to a folder is passed over, and nothing comes down through it.
  const fs::path outside = make_temp_dir("mirror-outside");
  fs::create_directory_symlink(outside, local_ / "linked");
  file(remote_ / "linked/inner.txt", "inner");
  // A backslash is part of a local name: it never becomes a remote folder.
  file(local_ / "a\\b.txt", "ab");
  file(local_ / "..\\victim.txt", "v");

  auto client = connect();
  auto acc = scan(client);
  ASSERT_TRUE(acc) << acc.error();
  EXPECT_EQ(plan_lines(acc->entries), (std::vector<std::string>{"download-new plain.txt 5"}));
  std::sort(acc->backslash_names.begin(), acc->backslash_names.end());
  EXPECT_EQ(acc->backslash_names, (std::vector<std::string>{"..\\victim.txt", "a\\b.txt"}));

  // A folder tree deeper than the walks go.
  fs::path deep = local_;
  for (std::size_t i = 0; i <= mirror::kMirrorDepthLimit + 1; ++i) deep /= "d";
  fs::create_directories(deep);
  auto too_deep = scan(client);
  ASSERT_FALSE(too_deep);
  EXPECT_TRUE(too_deep.error().ends_with("folder levels below the mirror's root")) << too_deep.error();
  fs::remove_all(local_ / "d");
  fs::path deep_remote = remote_;
  for (std::size_t i = 0; i <= mirror::kMirrorDepthLimit + 1; ++i) deep_remote /= "d";
  file(deep_remote / "bottom.txt", "x");
  // The remote walk says where it stopped, as the local walk does, instead of planning less.
  std::string first_too_deep = remote_.string();
  for (std::size_t i = 0; i <= mirror::kMirrorDepthLimit; ++i) first_too_deep += "/d";
  acc = scan(client);
  ASSERT_FALSE(acc);
  EXPECT_EQ(acc.error(), "read_dir " + first_too_deep + ": more than 100 folder levels below the mirror's root");
  fs::remove_all(outside);
}

TEST_F(MirrorSftp, DownloadsWriteOnlyRegularFilesInsideTheRoot) {
  const fs::path outside = make_temp_dir("mirror-outside");
  file(outside / "kept.txt", "kept");
  auto client = connect();
  mirror::TransferInput in;
  in.sftp = client;
  in.blocking = &app_.runtime.blocking_pool();
  in.local_root = local_;
  in.remote_root = remote_.string();
  in.download = true;
  auto download = [&](const std::string& rel) {
    in.entry = MirrorPlanEntry{rel, 1, "download-new"};
    return run(mirror::mirror_transfer_task(in)).error.value_or("");
  };

  // A link to a FIFO is refused before the server is asked to open it.
  ASSERT_EQ(::mkfifo((remote_ / "pipe").c_str(), 0644), 0);
  fs::create_symlink(remote_ / "pipe", remote_ / "to-pipe");
  EXPECT_EQ(download("to-pipe"), "not a regular file: " + (remote_ / "to-pipe").string());

  // A local link at the target, or on the way to it, is never written through.
  file(remote_ / "t.txt", "remote");
  fs::create_symlink(outside / "kept.txt", local_ / "t.txt");
  EXPECT_TRUE(download("t.txt").ends_with("is not a regular file")) << download("t.txt");
  file(remote_ / "via/f.txt", "remote");
  fs::create_directory_symlink(outside, local_ / "via");
  EXPECT_TRUE(download("via/f.txt").ends_with("is not a folder")) << download("via/f.txt");
  EXPECT_EQ(read_text(outside / "kept.txt"), "kept");
  EXPECT_FALSE(fs::exists(outside / "f.txt"));

  // Auto-run places below the root are refused.
  file(remote_ / ".config/autostart/x.desktop", "[Desktop Entry]");
  EXPECT_TRUE(download(".config/autostart/x.desktop").starts_with("Refusing operation on auto-run"));
  EXPECT_FALSE(fs::exists(local_ / ".config/autostart"));

  // A read the server refuses leaves no temporary file behind.
  file(remote_ / "r.txt", "read me");
  in.sftp = connect({"-P", "read"});
  EXPECT_TRUE(download("r.txt").starts_with("sftp read: ")) << download("r.txt");
  EXPECT_FALSE(fs::exists(local_ / "r.txt.tessaline-tmp"));
  EXPECT_FALSE(fs::exists(local_ / "r.txt"));
  fs::remove_all(outside);
}

}  // namespace
}  // namespace tessaline::test
