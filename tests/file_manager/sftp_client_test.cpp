// The SFTP client against Debian's sftp-server over pipes: the version exchange and limits, a
// table of requests and of refusals (the server's -R and -P options), files read ahead and written
// behind, the open-handle limit, many tasks on one client, and a peer that never answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "file_manager/sftp/client_core.hpp"
#include "test_support/sftp_server_pipe.hpp"
#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;
using sftp::SftpClient;

// A fixed seed gives the same bytes on each run. Random content also shows blocks that were
// swapped or repeated, which uniform text would hide.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Each test gets a fresh temp folder and starts its own server process through connect(). Results
// are checked on the disk as well as through the client.
class SftpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("sftp-client"); }
  void TearDown() override {
    // Let go of the client before its folder is removed and while the runtime in app_ is still
    // there.
    client_.reset();
    std::error_code ec;
    // The error_code form does not throw, so a failed clean-up does not fail the test.
    fs::remove_all(dir_, ec);
  }

  std::shared_ptr<SftpClient> connect(std::vector<std::string> options = {}) {
    // -d sets the server's starting folder. It goes after the options of the test, which the
    // server reads on its command line too.
    options.insert(options.end(), {"-d", dir_.string()});
    auto transport = sftp_server_pipe(app_.runtime.executor(), options);
    auto r = app_.run(SftpClient::create(transport, app_.runtime.executor()));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used here.
    // Callers therefore check the pointer for null.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : nullptr;
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return app_.run(std::move(task));
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  TestApp app_;
  fs::path dir_;
  std::shared_ptr<SftpClient> client_;
};

TEST_F(SftpClientTest, VersionAndLimitsAreAdopted) {
  client_ = connect();
  ASSERT_TRUE(client_);
  EXPECT_EQ(client_->server_version(), 3u);
  for (auto ext : {"limits@openssh.com", "posix-rename@openssh.com", "fsync@openssh.com", "statvfs@openssh.com"})
    EXPECT_TRUE(client_->has_extension(ext)) << ext;
  const auto& l = client_->limits();
  EXPECT_GT(l.max_packet, 0u);
  EXPECT_GT(l.max_read, 0u);
  EXPECT_GT(l.max_write, 0u);
  EXPECT_LE(client_->read_request_size(), l.max_read);
  EXPECT_LE(client_->write_request_size(), l.max_write);
  // Same as size + 1024 <= max_packet: the data of a WRITE must leave 1024 bytes for the rest of
  // its packet. With a max_packet of 262144 it may be 261120 at most.
  EXPECT_LT(client_->write_request_size() + 1024, l.max_packet + 1);
}

TEST_F(SftpClientTest, RequestsOnAFolderTree) {
  client_ = connect();
  ASSERT_TRUE(client_);
  auto& c = *client_;
  write_text(dir_ / "a.txt", "alpha");
  EXPECT_TRUE(run(c.mkdir(path("d"))));
  auto st = run(c.stat(path("d")));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->is_dir());
  EXPECT_TRUE(run(c.rename(path("a.txt"), path("d/b.txt"))));
  EXPECT_EQ(read_text(dir_ / "d/b.txt"), "alpha");
  write_text(dir_ / "c.txt", "gamma");
  // A plain RENAME onto an existing file is refused by this server; posix-rename replaces it.
  EXPECT_FALSE(run(c.rename(path("c.txt"), path("d/b.txt"))));
  EXPECT_TRUE(run(c.posix_rename(path("c.txt"), path("d/b.txt"))));
  EXPECT_EQ(read_text(dir_ / "d/b.txt"), "gamma");

  // Only the permissions are set, so the size must stay as it is; the check for 5 bytes ("gamma")
  // would catch a request that also truncated the file.
  sftp::FileAttrs mode;
  mode.permissions = 0600;
  EXPECT_TRUE(run(c.setstat(path("d/b.txt"), mode)));
  EXPECT_EQ(fs::status(dir_ / "d/b.txt").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::file_size(dir_ / "d/b.txt"), 5u);

  ::symlink("b.txt", (dir_ / "d/link").c_str());
  auto lst = run(c.lstat(path("d/link")));
  ASSERT_TRUE(lst);
  // lstat describes the link itself, while stat on the next line follows it to b.txt.
  EXPECT_EQ(*lst->permissions & sftp::kTypeMask, sftp::kTypeSymlink);
  EXPECT_TRUE(run(c.stat(path("d/link")))->is_regular());

  auto names = run(c.read_dir(path("d")));
  ASSERT_TRUE(names);
  // A set, because the server lists a folder in no fixed order. "." and ".." are passed on by the
  // client, so callers have to skip them.
  std::set<std::string> seen;
  for (auto& e : *names) seen.insert(e.name);
  EXPECT_EQ(seen, (std::set<std::string>{".", "..", "b.txt", "link"}));

  auto real = run(c.realpath(path("d/../d")));
  ASSERT_TRUE(real);
  // Compared with the canonical path, since the temp folder may itself be reached through a link.
  EXPECT_EQ(*real, fs::canonical(dir_ / "d").string());
  EXPECT_TRUE(run(c.statvfs(path("d"))));

  // The folder has to be emptied first, as rmdir refuses one with entries.
  EXPECT_TRUE(run(c.remove(path("d/link"))));
  EXPECT_TRUE(run(c.remove(path("d/b.txt"))));
  EXPECT_TRUE(run(c.rmdir(path("d"))));
  EXPECT_FALSE(fs::exists(dir_ / "d"));
  // Listing the folder takes a handle too; none may be left over.
  EXPECT_EQ(c.open_handles(), 0u);
}

struct Refusal {
  const char* label;
  std::vector<std::string> options;
  // One result type for the whole table. Requests that answer with a value, such as stat, are
  // wrapped to keep just the error.
  std::function<asio::awaitable<sftp::SftpResult<void>>(SftpClient&, const fs::path&)> request;
  std::string text;
};

// Reduces open to success or error for the table. ASSERT would not compile in a coroutine, as it
// uses a plain return.
asio::awaitable<sftp::SftpResult<void>> open_for_write(SftpClient& c, const fs::path& dir) {
  auto f = co_await c.open((dir / "new.txt").string(), sftp::kOpenWrite | sftp::kOpenCreate);
  if (!f) co_return std::unexpected(f.error());
  co_return sftp::SftpResult<void>{};
}

TEST_F(SftpClientTest, RefusalsCarryTheStatusNameAndTheServersMessage) {
  write_text(dir_ / "f.txt", "x");
  // The text is the status name followed by the server's own message. This server reports "not a
  // directory" under the same status as a missing file, which is why rmdir on f.txt says "No such
  // file". -R makes the server read-only, and -P refuses the named request.
  std::vector<Refusal> table{
      {"missing file",
       {},
       [](SftpClient& c, const fs::path& d) -> asio::awaitable<sftp::SftpResult<void>> {
         auto r = co_await c.stat((d / "missing").string());
         if (!r) co_return std::unexpected(r.error());
         co_return sftp::SftpResult<void>{};
       },
       "No such file: No such file"},
      {"rmdir of a file",
       {},
       [](SftpClient& c, const fs::path& d) { return c.rmdir((d / "f.txt").string()); },
       "No such file: No such file"},
      {"read only: mkdir",
       {"-R"},
       [](SftpClient& c, const fs::path& d) { return c.mkdir((d / "x").string()); },
       "Permission denied: Permission denied"},
      {"read only: open for write", {"-R"}, open_for_write, "Permission denied: Permission denied"},
      {"refused request: remove",
       {"-P", "remove"},
       [](SftpClient& c, const fs::path& d) { return c.remove((d / "f.txt").string()); },
       "Permission denied: Permission denied"},
      {"refused request: setstat",
       {"-P", "setstat"},
       [](SftpClient& c, const fs::path& d) {
         sftp::FileAttrs a;
         a.permissions = 0644;
         return c.setstat((d / "f.txt").string(), a);
       },
       "Permission denied: Permission denied"},
  };
  for (auto& row : table) {
    // The options are fixed when the server starts, so each row needs its own server and client.
    auto client = connect(row.options);
    ASSERT_TRUE(client) << row.label;
    auto r = run(row.request(*client, dir_));
    ASSERT_FALSE(r) << row.label;
    EXPECT_EQ(r.error().text, row.text) << row.label;
  }
  // The refused requests must have left the disk as it was.
  EXPECT_TRUE(fs::exists(dir_ / "f.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

// Takes the path by value, because the coroutine may start after the caller's temporary string is
// gone. The client is a reference and has to outlive the task.
asio::awaitable<std::string> read_all(SftpClient& c, std::string path, std::optional<std::uint64_t> hint,
                                      std::size_t chunk) {
  auto f = co_await c.open(path, sftp::kOpenRead);
  EXPECT_TRUE(f) << (f ? "" : f.error().text);
  if (!f) co_return "";
  // Given before the first read, so that reading ahead can go by it from the start.
  if (hint) (*f)->set_size_hint(*hint);
  std::string out;
  std::vector<std::uint8_t> buf(chunk);
  for (;;) {
    auto n = co_await (*f)->read(buf);
    EXPECT_TRUE(n) << (n ? "" : n.error().text);
    // Zero bytes mean the end of the file. A read shorter than the buffer does not, so the loop
    // goes on after one.
    if (!n || *n == 0) break;
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_TRUE(co_await (*f)->close());
  co_return out;
}

// Owns its data, so the pieces handed to write() point into memory that lasts until close() has
// finished.
asio::awaitable<sftp::SftpResult<void>> write_all(SftpClient& c, std::string path, std::string data,
                                                  std::size_t chunk) {
  auto f = co_await c.open(path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  if (!f) co_return std::unexpected(f.error());
  for (std::size_t i = 0; i < data.size(); i += chunk) {
    auto piece = std::string_view(data).substr(i, chunk);
    auto r = co_await (*f)->write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
    // write() may return before the server has answered, so this error can belong to an earlier
    // piece.
    if (!r) co_return r;
  }
  // The result of close() counts as well: a refusal of the last pieces may show up only here.
  co_return co_await (*f)->close();
}

TEST_F(SftpClientTest, FilesReadAheadAndWriteBehindKeepTheirBytes) {
  client_ = connect();
  ASSERT_TRUE(client_);
  // 5255225 bytes: twenty pieces of 262144 and a last one of 12345, so the end does not fall on a
  // piece's boundary.
  const std::string data = random_bytes(5 * 1024 * 1024 + 12345, 7);
  ASSERT_TRUE(run(write_all(*client_, path("big"), data, 262144)));
  EXPECT_EQ(read_text(dir_ / "big"), data);
  // Without a size hint, with the right one, and with hints a file outgrew or never reached.
  for (std::optional<std::uint64_t> hint :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{data.size()}, std::optional<std::uint64_t>{1000},
        std::optional<std::uint64_t>{data.size() * 2}}) {
    // The hint is advice and must not decide where the file ends: with 1000 the whole file still
    // has to arrive, and with twice the size reading has to stop at the true end. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing megabytes.
    EXPECT_TRUE(run(read_all(*client_, path("big"), hint, 262144)) == data) << (hint ? *hint : 0);
  }
  // Odd read sizes straddle the requests' boundaries.
  EXPECT_TRUE(run(read_all(*client_, path("big"), std::nullopt, 100003)) == data);
  write_text(dir_ / "empty", "");
  EXPECT_EQ(run(read_all(*client_, path("empty"), 0, 262144)), "");
  EXPECT_EQ(client_->open_handles(), 0u);
}

TEST_F(SftpClientTest, AWriteTheServerRefusesIsReportedByALaterCall) {
  client_ = connect();
  ASSERT_TRUE(client_);
  write_text(dir_ / "ro.txt", "keep");
  // Opened for reading only, so the server turns down a WRITE on this handle.
  auto f = run(client_->open(path("ro.txt"), sftp::kOpenRead));
  ASSERT_TRUE(f);
  const std::string data(100000, 'x');
  auto w = run((*f)->write(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
  EXPECT_TRUE(w);  // queued behind
  auto closed = run((*f)->close());
  ASSERT_FALSE(closed);
  // Tells a refused write apart from a failure of the CLOSE request itself.
  EXPECT_TRUE(closed.error().from_write);
  // The server's refusal of the WRITE, as a status reply.
  EXPECT_TRUE(closed.error().status.has_value()) << closed.error().text;
  // The wording is left to the server; just the "name: message" shape is checked.
  EXPECT_NE(closed.error().text.find(": "), std::string::npos) << closed.error().text;
  // Counts what the server has acknowledged, not what write() accepted: 100000 bytes were queued
  // and none confirmed.
  EXPECT_EQ((*f)->confirmed_bytes(), 0u);
  EXPECT_EQ(read_text(dir_ / "ro.txt"), "keep");
}

TEST_F(SftpClientTest, TheOpenHandleLimitIsEnforcedByTheClient) {
  client_ = connect();
  ASSERT_TRUE(client_);
  write_text(dir_ / "f", "x");
  // Lowered after connecting, because the connection set-up fills in the server's own limits.
  client_->core().limits.max_open_handles = 2;
  auto a = run(client_->open(path("f"), sftp::kOpenRead));
  auto b = run(client_->open(path("f"), sftp::kOpenRead));
  ASSERT_TRUE(a && b);
  auto c = run(client_->open(path("f"), sftp::kOpenRead));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text, "Limit exceeded: handle limit reached");
  // Listing a folder needs a handle for as long as it runs, so it falls under the same limit. Its
  // message differs from that of open in the capital H.
  auto d = run(client_->read_dir(dir_.string()));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text, "Limit exceeded: Handle limit reached");
  EXPECT_TRUE(run((*a)->close()));
  // The handle given back by a is enough for the listing, which returns it when done.
  EXPECT_TRUE(run(client_->read_dir(dir_.string())));
  // Already closed, so dropping it must not give back a second handle. The count stays at 1 until
  // b goes.
  a->reset();
  b->reset();  // a file dropped without close() gives its handle back too
  EXPECT_EQ(client_->open_handles(), 0u);
}

TEST_F(SftpClientTest, ManyTasksShareOneClient) {
  client_ = connect();
  ASSERT_TRUE(client_);
  constexpr int kTasks = 24;
  std::vector<std::string> contents;
  for (int i = 0; i < kTasks; ++i) {
    // Each file has its own seed and length, from 300000 bytes up to 322471 for the last, so a
    // reply handed to the wrong task shows. They are longer than the 262144-byte buffer, so each
    // task needs several reads.
    contents.push_back(random_bytes(300000 + 977 * i, i));
    write_text(dir_ / ("f" + std::to_string(i)), contents.back());
  }
  // The tasks are all started before the first get() waits, so their requests overlap on the one
  // connection.
  std::vector<std::future<std::string>> running;
  for (int i = 0; i < kTasks; ++i)
    running.push_back(asio::co_spawn(
        app_.runtime.io(), read_all(*client_, path("f" + std::to_string(i)), std::nullopt, 262144), asio::use_future));
  for (int i = 0; i < kTasks; ++i) EXPECT_TRUE(running[i].get() == contents[i]) << i;
}

// sleep keeps the pipe open and writes nothing, so the client's own time limit has to end the
// wait. If the limit were longer than the 60 seconds, the stream would end first and the error
// would be a different one.
TEST_F(SftpClientTest, APeerThatNeverAnswersTimesOut) {
  auto transport =
      std::make_shared<PipeTransport>(app_.runtime.executor(), std::vector<std::string>{"/bin/sleep", "60"});
  auto r = app_.run(SftpClient::create(transport, app_.runtime.executor()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Timeout");
}

// true exits at once and closes its end. The pending version exchange must then fail with the
// stream's error instead of waiting for the time limit.
TEST_F(SftpClientTest, AStreamThatEndsFailsTheWaitingRequests) {
  auto transport = std::make_shared<PipeTransport>(app_.runtime.executor(), std::vector<std::string>{"/bin/true"});
  auto r = app_.run(SftpClient::create(transport, app_.runtime.executor()));
  ASSERT_FALSE(r);
  // Only the prefix is checked, since the rest can depend on whether the read or the write notices
  // the closed pipe first.
  EXPECT_TRUE(r.error().starts_with("I/O: ")) << r.error();
}

}  // namespace
}  // namespace tessaline::test
