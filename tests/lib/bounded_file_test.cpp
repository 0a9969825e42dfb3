// The bounded reader of user-named files: regular files only, never past the ceiling.
#include "lib/bounded_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "test_support/fifo_watchdog.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;
using Kind = FileReadError::Kind;

// Flattens a read result into one string, so the table can compare successes and failures alike:
// the content after "ok:", a fixed phrase for each of the two refusals, and the error number for a
// system failure.
std::string describe(const std::expected<std::string, FileReadError>& r) {
  if (r) return "ok:" + *r;
  switch (r.error().kind) {
    case Kind::kNotRegular:
      return "not regular";
    case Kind::kTooLarge:
      return "too large";
    case Kind::kSystem:
      break;
  }
  return "system:" + std::to_string(r.error().error.value());
}

TEST(BoundedFile, ReadsRegularFilesUpToTheCeilingAndRefusesTheRest) {
  // The process id keeps test runs that overlap out of each other's directory, and remove_all
  // clears what an earlier run with the same id may have left.
  auto dir = fs::temp_directory_path() / ("tessaline-bounded-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "eight") << "12345678";
  // The regular-file rule applies to what the link points at, so reading through it must give the
  // same text as reading the target.
  fs::create_symlink(dir / "eight", dir / "link");
  // A plain blocking open of a FIFO for reading waits for a writer, so a reader without a guard
  // against that would hang instead of answering "not regular".
  FifoWithWatchdog fifo(dir / "fifo");
  struct Case {
    fs::path path;
    // The ceiling is inclusive: the eight-byte file reads at 8 and is too large at 7.
    std::size_t max;
    std::string result;
  };
  for (const auto& c : std::vector<Case>{
           {dir / "eight", 8, "ok:12345678"},
           {dir / "eight", 7, "too large"},
           {dir / "link", 8, "ok:12345678"},
           {fifo.path(), 8, "not regular"},
           {"/dev/zero", 8, "not regular"},
           {dir, 8, "system:" + std::to_string(EISDIR)},
           {dir / "missing", 8, "system:" + std::to_string(ENOENT)},
           // A regular file whose size the kernel reports as 0: the read itself stops at the ceiling.
           {"/proc/self/status", 4, "too large"},
       }) {
    EXPECT_EQ(describe(read_regular_file(c.path, c.max)), c.result) << c.path << " max " << c.max;
  }

  // A header first, then the rest.
  auto file = RegularFile::open(dir / "eight");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), 8u);
  std::string got;
  ASSERT_TRUE(file->read_append(got, 3).has_value());
  EXPECT_EQ(got, "123");
  // Reading goes on at the fourth byte and appends, so the "123" already in got stays in front.
  ASSERT_TRUE(file->read_rest(got, 8).has_value());
  EXPECT_EQ(got, "12345678");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::test
