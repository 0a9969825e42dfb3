#include "mirror/mirror_rules.hpp"

#include <gtest/gtest.h>

namespace tessaline::mirror {
namespace {

TEST(MirrorRules, ExcludeTable) {
  struct Case {
    std::string path;
    std::vector<std::string> excludes;
    bool excluded;
  } cases[] = {
      {".gitignore", {}, false},
      {"src/.git/config", {}, true},
      {".git", {}, false},
      {"node_modules", {}, false},
      {"web/node_modules/a.js", {}, true},
      {"a/.DS_Store", {}, true},
      {"notes.tmp", {}, true},
      {"video.part", {}, true},
      {"notes.TMP", {}, false},
      {"a.swp/b.txt", {}, false},
      {"x.swo", {}, true},
      // Our own files in transit never travel.
      {"docs/report.pdf.tessaline-tmp", {}, true},
      {"docs/report.tessaline-tmp.pdf", {}, false},
      {"win\\node_modules\\x", {}, true},
      {"app.log", {"*.log"}, true},
      {"app.log.1", {"*.log"}, false},
      {"build/x", {"  build/ "}, true},
      {"rebuild/x", {"build/"}, true},
      {"build", {"build/"}, false},
      {"a*b", {"*"}, true},
      {"ab", {"*"}, false},
      {"anything", {"   ", ""}, false},
      {"name.", {"*."}, true},
      {"a\\b", {"a\\b"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_mirror_excluded(c.path, c.excludes), c.excluded) << c.path;
}

TEST(MirrorRules, RemotePathsAndPlainNames) {
  EXPECT_EQ(mirror_remote_path("/data/docs/a b.txt", "/data", "/srv/site/").value(), "/srv/site/docs/a b.txt");
  EXPECT_EQ(mirror_remote_path("/data/docs/a b.txt", "/data", "/").value(), "/docs/a b.txt");
  EXPECT_EQ(mirror_remote_path("/data", "/data", "/srv/site//").value(), "/srv/site");
  EXPECT_EQ(mirror_remote_path("/data/x", "/data/", "/r").value(), "/r/x");
  EXPECT_FALSE(mirror_remote_path("/database/a.txt", "/data", "/r"));
  EXPECT_FALSE(mirror_remote_path("/other", "/data", "/r"));
  EXPECT_EQ(relative_mirror_path("/data/a/b", "/data").value(), "a/b");
  EXPECT_EQ(relative_mirror_path("/data", "/data").value(), "");

  for (std::string name : std::vector<std::string>{"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)})
    EXPECT_FALSE(is_plain_file_name(name)) << name;
  for (std::string name : {"...", "..a", " ", ".hidden"}) EXPECT_TRUE(is_plain_file_name(name)) << name;
  EXPECT_EQ(default_conflict_resolution(), "local");
  EXPECT_EQ(quoted_path("/a\\b\"c\n"), "\"/a\\\\b\\\"c\\n\"");
}

}  // namespace
}  // namespace tessaline::mirror
