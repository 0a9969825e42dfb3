// The pure rules of the remote side: progress records and their 64-bit counts, transfer ids and
// names, folder transfer names, the rename fallback's parent, and the order of a listing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "file_manager/folder_paths.hpp"
#include "file_manager/remote_commands.hpp"
#include "file_manager/transfer_progress.hpp"

namespace tessaline::file_manager {
namespace {

constexpr std::uint64_t kFourGiB = 4ull << 30;

TEST(TransferProgress, CountsAndTotalsStayExactPastFourGiB) {
  TransferEvents t{nullptr, "sftp-transfer-s", "1-0", "big.iso", "download", 5ull << 30};
  std::uint64_t bytes = 0;
  for (int i = 0; i < 3; ++i) bytes = add_saturating(bytes, 2ull << 30);
  EXPECT_EQ(bytes, 6ull << 30);
  EXPECT_GT(bytes, kFourGiB);
  EXPECT_EQ(add_saturating(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(add_saturating(kFourGiB, kTransferChunk), kFourGiB + 262144);
  EXPECT_EQ(
      transfer_progress_json(t, kFourGiB + 1, "progress", std::nullopt),
      R"({"bytes":4294967297,"error":null,"id":"1-0","kind":"download","name":"big.iso","status":"progress","total":5368709120})");
  EXPECT_EQ(
      transfer_progress_json(t, UINT64_MAX, "error", std::string("read x: Failure")),
      R"({"bytes":18446744073709551615,"error":"read x: Failure","id":"1-0","kind":"download","name":"big.iso","status":"error","total":5368709120})");
}

TEST(TransferProgress, IdsAreMillisecondsAndOneSequence) {
  auto a = new_transfer_id();
  auto b = new_transfer_id();
  auto dash_a = a.find('-'), dash_b = b.find('-');
  ASSERT_NE(dash_a, std::string::npos);
  EXPECT_EQ(std::stoull(b.substr(dash_b + 1)), std::stoull(a.substr(dash_a + 1)) + 1);
  EXPECT_GT(std::stoull(a.substr(0, dash_a)), 1700000000000ull);
}

TEST(TransferProgress, FileNames) {
  const std::pair<const char*, const char*> table[] = {
      {"/var/log/syslog", "syslog"},
      {"/var/log/", "log"},
      {"/var/log/./", "log"},
      {"a\\b.txt", "b.txt"},
      {"", "file"},
      {"/", "file"},
      {"C:", "file"},
      {"/tmp/..", "file"},
      {"name", "name"},
  };
  for (auto [path, name] : table) EXPECT_EQ(transfer_file_name(path), name) << path;
}

TEST(FolderPaths, NamesAndRoots) {
  EXPECT_EQ(download_folder_name("/home/u/proj/"), "proj");
  EXPECT_EQ(download_folder_name("/"), "folder");
  EXPECT_EQ(download_folder_name("/a/.."), "folder");
  EXPECT_EQ(download_folder_name("/a/back\\slash"), "folder");
  EXPECT_EQ(join_local("/dl", "proj"), "/dl/proj");
  EXPECT_EQ(join_local("/dl/", "proj"), "/dl/proj");
  EXPECT_EQ(upload_root_name("/home/me/proj/"), "proj");
  EXPECT_EQ(upload_root_name("/home/me/.."), "folder");
  EXPECT_EQ(upload_root_name("/home/me/bad\xff"), "folder");
  EXPECT_EQ(upload_remote_root("/srv/", "proj"), "/srv/proj");
  EXPECT_EQ(upload_remote_root("/", "proj"), "/proj");
  EXPECT_EQ(upload_remote_root("", "proj"), "/proj");
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("../x"), std::string_view("nul\0x", 5)})
    EXPECT_FALSE(is_local_component_name(bad)) << bad;
  for (auto good : {"a", ".hidden", "..x", "back\\slash", "\xff\xfe"})
    EXPECT_TRUE(is_local_component_name(good)) << good;
  // A folder download also leaves out what Windows would split.
  for (auto bad : {"back\\slash", "..\\x", "", "..", "a/b"}) EXPECT_FALSE(is_plain_remote_name(bad)) << bad;
  for (auto good : {"a", ".hidden", "..x", "\xff\xfe", "caf\xc3\xa9 \x7e"})
    EXPECT_TRUE(is_plain_remote_name(good)) << good;
}

// A terminal acts on C0 controls and DEL when a local listing prints a name: none of them is
// written locally under a name a server gave.
TEST(TransferRules, ControlCharactersNeverBecomeLocalNames) {
  struct Case {
    std::string name;
    std::string printable;
    std::string label;  // empty: no control character
  };
  const Case cases[] = {
      {"\x1b]52;c;aGk=\x07"
       "clip.txt",
       "\\x1b]52;c;aGk=\\x07clip.txt", "U+001B"},
      {"new\nline.txt", "new\\x0aline.txt", "U+000A"},
      {"x\r\nInjected: y.txt", "x\\x0d\\x0aInjected: y.txt", "U+000D"},
      {"tab\there", "tab\\x09here", "U+0009"},
      {"del\x7f.txt", "del\\x7f.txt", "U+007F"},
      {"\x01", "\\x01", "U+0001"},
      {"plain name.txt", "plain name.txt", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printable);
    EXPECT_EQ(printable_name(c.name), c.printable);
    EXPECT_EQ(is_plain_remote_name(c.name), c.label.empty());
    const auto refusal = local_name_refusal("/home/me/dl/" + c.name);
    if (c.label.empty()) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      EXPECT_EQ(refusal,
                "Refusing a local name that holds the control character " + c.label + ": /home/me/dl/" + c.printable);
    }
  }
  // The folder the page chose is the user's own: only the name taken from the listing counts.
  EXPECT_EQ(local_name_refusal("/home/me/odd\tfolder/a.txt"), std::nullopt);
  EXPECT_EQ(download_folder_name("/srv/\x1b]0;TITLE\x07"), "folder");
}

TEST(RemoteCommands, RenameParent) {
  const std::pair<const char*, std::optional<std::string>> table[] = {
      {"/srv/x/y/z.txt", "/srv/x/y"},
      {"/srv/x/y/", "/srv/x"},
      {"/srv/x\\y.txt", "/srv/x"},
      {"/z.txt", "/"},
      {"z.txt", ""},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/srv//x///y/z.txt", "/srv//x///y"},
      {"/srv/x/./z", "/srv/x"},
  };
  for (const auto& [path, parent] : table) EXPECT_EQ(rename_parent(path), parent) << path;
}

sftp::DirEntry entry(std::string name, std::uint32_t mode) {
  sftp::DirEntry e;
  e.name = std::move(name);
  e.attrs.permissions = mode;
  return e;
}

TEST(RemoteCommands, ListingOrderAndPaths) {
  std::vector<sftp::DirEntry> names{entry(".", 040755),      entry("cherry", 0100644), entry("Banana", 0100644),
                                    entry("zeta", 040755),   entry("..", 040755),      entry("apple", 0100644),
                                    entry("a b", 0100644),   entry("a", 0100644),      entry("Éclair", 0100644),
                                    entry("zebra", 0100644), entry("README", 0100644), entry("readme", 0100644),
                                    entry("link", 0120777)};
  names.back().attrs.size = 5ull << 30;
  auto out = listing_entries("/", names);
  std::vector<std::string> order;
  for (auto& e : out) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"zeta", "a", "a b", "apple", "Banana", "cherry", "link", "README",
                                             "readme", "zebra", "Éclair"}));
  EXPECT_EQ(out[0].path, "/zeta");
  EXPECT_TRUE(out[0].is_dir);
  EXPECT_FALSE(out[6].is_dir);  // a link to anything is not a folder
  EXPECT_EQ(out[6].size, 5ull << 30);
  EXPECT_EQ(listing_entries("/home/u", {entry("x", 0100644)})[0].path, "/home/u/x");
}

}  // namespace
}  // namespace tessaline::file_manager
