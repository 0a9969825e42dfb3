/*
 * Pins the exact JSON text of file records and listings, and the splitting of a path into its
 * pieces. Whole strings are compared rather than parsed values, so member order and explicit nulls
 * are fixed as well.
 */
#include "file_manager/file_records.hpp"

#include <gtest/gtest.h>

#include "file_manager/file_response_encoders.hpp"
#include "file_manager/path_segments.hpp"

namespace tessaline::file_manager {
namespace {

TEST(FileRecordWriters, GoldenForms) {
  // Unset optional members are written as null, not left out. Permissions are octal here but
  // decimal in the text: 040755 becomes 16877, with the directory type bit kept. The gid
  // 4294967295 is the 32-bit maximum and must not come out as -1.
  const std::pair<std::string, std::string> cases[] = {
      {record_json(RemoteFileEntry{"a", "/a"}),
       R"({"name":"a","path":"/a","is_dir":false,"size":0,"permissions":null,"uid":null,"gid":null,"modified":null})"},
      {record_json(RemoteFileEntry{"d", "/d", true, 4096, 040755, 0, 4294967295u, 1700000000}),
       R"({"name":"d","path":"/d","is_dir":true,"size":4096,"permissions":16877,"uid":0,"gid":4294967295,)"
       R"("modified":1700000000})"},
      {record_json(LocalFileEntry{"f", "/f", false, 1, std::nullopt}),
       R"({"name":"f","path":"/f","is_dir":false,"size":1,"modified":null})"},
      {record_json(QuickDir{"Home", "/home/u"}), R"({"label":"Home","path":"/home/u"})"},
      {record_json(DirListing{"/", {}}), R"({"current_path":"/","entries":[]})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(FileResponseEncoders, Lists) { EXPECT_EQ(encode_quick_dirs_response({}).value(), "[]"); }

TEST(PathSegments, SkipsEmptyPieces) {
  using V = std::vector<std::string_view>;
  // Leading, trailing and doubled slashes add no piece, so a path of slashes alone gives the same
  // empty list as no path.
  EXPECT_EQ(collect_path_segments(""), V{});
  EXPECT_EQ(collect_path_segments("///"), V{});
  EXPECT_EQ(collect_path_segments("a//b/c/"), (V{"a", "b", "c"}));
  EXPECT_EQ(collect_path_segments("home/user"), (V{"home", "user"}));
}

}  // namespace
}  // namespace tessaline::file_manager
