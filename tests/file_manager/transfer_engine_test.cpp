// The pieces every transfer and the mirror share: the stream copy's outcomes, the local tree
// walk's rules and a download's local end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "file_manager/download_target.hpp"
#include "file_manager/local_tree_walk.hpp"
#include "file_manager/stream_copy.hpp"
#include "test_support/local_files.hpp"

namespace tessaline::file_manager {
namespace {

namespace fs = std::filesystem;

// Answers its reads from a script: a text is a chunk, an error a refused read; after the script,
// the end.
struct ScriptedSource {
  std::vector<std::expected<std::string, std::string>> script;
  std::size_t reads = 0;
  asio::awaitable<std::expected<std::size_t, std::string>> read(std::span<std::uint8_t> buf) {
    if (reads >= script.size()) co_return std::size_t{0};
    auto& step = script[reads++];
    if (!step) co_return std::unexpected(step.error());
    std::copy(step->begin(), step->end(), buf.begin());
    co_return step->size();
  }
};

// Keeps what it is given, refusing the chunk numbered `refuse_at` (from 0).
struct RefusingSink {
  std::string kept;
  std::size_t refuse_at = SIZE_MAX;
  std::size_t chunks = 0;
  asio::awaitable<std::expected<void, std::string>> write(std::span<const std::uint8_t> data) {
    if (chunks++ == refuse_at) co_return std::unexpected(std::string("disk full"));
    kept.append(reinterpret_cast<const char*>(data.data()), data.size());
    co_return std::expected<void, std::string>{};
  }
};

template <class T>
T run_here(asio::awaitable<T> task) {
  asio::io_context io;
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

TEST(StreamCopy, EveryWayACopyEnds) {
  using Script = std::vector<std::expected<std::string, std::string>>;
  struct Case {
    const char* what;
    Script script;
    std::size_t refuse_at;
    std::size_t cancel_after;  // chunks reported before the cancel shows
    CopyEnd end;
    std::string error;
    std::string kept;
    std::size_t reads;
  };
  const std::vector<Case> cases = {
      {"to the end", {"ab", "cd", "e"}, SIZE_MAX, SIZE_MAX, CopyEnd::Finished, "", "abcde", 3},
      {"cancel before the first read", {"ab"}, SIZE_MAX, 0, CopyEnd::Cancelled, "", "", 0},
      {"cancel at the next chunk", {"ab", "cd", "e"}, SIZE_MAX, 1, CopyEnd::Cancelled, "", "ab", 1},
      {"a refused read",
       {"ab", std::unexpected(std::string("I/O: gone"))},
       SIZE_MAX,
       SIZE_MAX,
       CopyEnd::ReadFailed,
       "I/O: gone",
       "ab",
       2},
      {"a refused write counts only what went before",
       {"ab", "cd", "e"},
       1,
       SIZE_MAX,
       CopyEnd::WriteFailed,
       "disk full",
       "ab",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSource source{c.script};
    RefusingSink sink;
    sink.refuse_at = c.refuse_at;
    std::vector<std::uint8_t> buffer(8);
    std::vector<std::size_t> reported;
    CopyControl control{buffer, [&] { return reported.size() >= c.cancel_after; },
                        [&](std::size_t n) { reported.push_back(n); }};
    CopyOutcome out = run_here(copy_stream(source, sink, control));
    EXPECT_EQ(out.end, c.end);
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(sink.kept, c.kept);
    EXPECT_EQ(out.bytes, c.kept.size());
    std::size_t summed = 0;
    for (auto n : reported) summed += n;
    EXPECT_EQ(summed, c.kept.size());
    EXPECT_EQ(source.reads, c.reads);
  }
}

TEST(StreamCopy, AMemorySinkRefusesPastItsCeiling) {
  ScriptedSource source{{"abcd", "efgh", "ij"}};
  std::string content;
  MemorySink sink(content, 9, "file is too large");
  std::vector<std::uint8_t> buffer(4);
  CopyOutcome out = run_here(copy_stream(source, sink, CopyControl{buffer}));
  EXPECT_EQ(out.end, CopyEnd::WriteFailed);
  EXPECT_EQ(out.error, "file is too large");
  EXPECT_EQ(content, "abcdefgh");
}

class LocalTreeWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tessaline-walk-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    test::write_file(root_ / "a.txt", "aaa");
    test::write_file(root_ / "sub" / "b.txt", "bb");
    test::write_file(root_ / "sub" / "deeper" / "c.txt", "c");
    fs::create_directories(root_ / "other");
    fs::create_directory_symlink(root_ / "sub", root_ / "link");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The relative paths of every entry the walk listed, by kind letter: d, f, l, o.
  static std::set<std::string> listed(const LocalTree& tree) {
    std::set<std::string> out;
    for (const auto& folder : tree.folders)
      for (const auto& e : folder.entries) out.insert(std::string(1, "dflo"[static_cast<int>(e.kind)]) + e.relative);
    return out;
  }

  fs::path root_;
};

TEST_F(LocalTreeWalk, FollowsNoLinkAndTakesTheFolderFoundLastFirst) {
  LocalTree tree = walk_local_tree(root_.string(), LocalTreeRules{});
  EXPECT_EQ(listed(tree), (std::set<std::string>{"fa.txt", "dsub", "fsub/b.txt", "dsub/deeper", "fsub/deeper/c.txt",
                                                 "dother", "llink", "opipe"}));
  EXPECT_FALSE(tree.stopped);
  ASSERT_EQ(tree.taken_up.size(), 4u);
  EXPECT_EQ(tree.taken_up[0], 0u);
  for (const auto& e : tree.folders[0].entries) {
    if (e.name == "a.txt") {
      EXPECT_EQ(e.path, (root_ / "a.txt").string());
      EXPECT_EQ(e.size, 3u);
    }
    if (e.kind == LocalEntryKind::Folder) {
      EXPECT_NE(e.folder, LocalTreeEntry::kNoFolder);
    }
    if (e.kind == LocalEntryKind::Link) {
      EXPECT_EQ(e.folder, LocalTreeEntry::kNoFolder);
    }
  }
  // Last in, first out: the root's folder listed last is taken up right after the root.
  std::size_t last_found = 0;
  for (const auto& e : tree.folders[0].entries)
    if (e.kind == LocalEntryKind::Folder) last_found = e.folder;
  EXPECT_EQ(tree.taken_up[1], last_found);
}

TEST_F(LocalTreeWalk, KeepsEachCallersRules) {
  LocalTreeRules deep;
  deep.max_depth = 1;
  LocalTree shallow = walk_local_tree(root_.string(), deep);
  EXPECT_FALSE(listed(shallow).contains("fsub/deeper/c.txt"));
  bool saw_too_deep = false;
  for (const auto& f : shallow.folders)
    saw_too_deep |= f.relative == "sub/deeper" && f.state == LocalTreeFolder::State::TooDeep;
  EXPECT_TRUE(saw_too_deep);

  LocalTreeRules excluding;
  excluding.enter = [](const LocalTreeEntry& e) { return e.relative != "sub"; };
  EXPECT_FALSE(listed(walk_local_tree(root_.string(), excluding)).contains("fsub/b.txt"));

  int listings = 0;
  LocalTreeRules stopping;
  stopping.stop = [&] { return listings++ == 1; };
  LocalTree stopped = walk_local_tree(root_.string(), stopping);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.taken_up.size(), 1u);

  LocalTreeRules ending;
  ending.end_at_open_failure = true;
  LocalTree missing = walk_local_tree((root_ / "nothing").string(), ending);
  ASSERT_EQ(missing.taken_up.size(), 1u);
  EXPECT_EQ(missing.folders[0].state, LocalTreeFolder::State::OpenFailed);
  EXPECT_EQ(missing.folders[0].open_error, ENOENT);
}

// A download's local end: a small first write waits for the job that puts the file in place, a
// later write goes out behind it, and a discard leaves nothing under either name.
TEST(DownloadTarget, AHeldFirstWriteLandsFirstAndADiscardLeavesNothing) {
  const fs::path dir = fs::temp_directory_path() / ("tessaline-target-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  asio::thread_pool pool(1);
  const std::vector<std::size_t> table[] = {{5}, {5, 300000}, {kHeldFirstWrite, 3}, {kHeldFirstWrite + 1, 2}, {0, 7}};
  int n = 0;
  for (const auto& writes : table) {
    const std::string target = (dir / ("f" + std::to_string(n++))).string();
    std::string expected;
    for (std::size_t i = 0; i < writes.size(); ++i) expected += std::string(writes[i], static_cast<char>('a' + i));
    auto task = [&]() -> asio::awaitable<std::expected<void, std::string>> {
      auto file = co_await DownloadFile::create(pool, target, std::nullopt);
      if (!file) co_return std::unexpected(file.error());
      for (std::size_t i = 0; i < writes.size(); ++i) {
        const std::string chunk(writes[i], static_cast<char>('a' + i));
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
        if (auto w = co_await file->write_all(bytes); !w) co_return w;
        // Nothing is under the target's name before the commit.
        if (fs::exists(target)) co_return std::unexpected(std::string("target there before the commit"));
      }
      co_return co_await file->commit();
    };
    auto done = run_here(task());
    ASSERT_TRUE(done) << target << ": " << done.error();
    EXPECT_TRUE(test::read_file(target) == expected) << target;
  }
  auto discarded = [&]() -> asio::awaitable<bool> {
    auto file = co_await DownloadFile::create(pool, (dir / "gone").string(), std::nullopt);
    if (!file) co_return false;
    const std::uint8_t bytes[] = {1, 2, 3};
    (void)co_await file->write_all(bytes);
    co_await file->discard();
    co_return true;
  };
  ASSERT_TRUE(run_here(discarded()));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"f0", "f1", "f2", "f3", "f4"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::file_manager
