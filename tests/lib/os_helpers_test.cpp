// The operating-system error text every caller shows, and the descriptor owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "lib/os_error.hpp"
#include "lib/unique_fd.hpp"

namespace tessaline {
namespace {

// F_GETFD only reads the descriptor's flags, so asking changes nothing, and it fails for a number
// that is not open. The answer is about the number alone: once closed, it can be given to a new
// descriptor, so check before opening anything else.
bool is_open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(OsErrorText, NamesTheMessageAndTheNumberForBothForms) {
  struct Case {
    int err;
    std::string_view text;
  };
  const Case cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {ENOTDIR, "Not a directory (os error 20)"},
      {EISDIR, "Is a directory (os error 21)"},
      {EINVAL, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os_error_text(c.err), c.text);
    EXPECT_EQ(os_error_text(std::error_code(c.err, std::generic_category())), c.text);
  }
}

TEST(UniqueFd, ClosesWhenTheLastOwnerGoesAndNeverTwice) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The bare number is kept because an owner that was moved from no longer knows it.
  const int read_end = ends[0];
  UniqueFd writer(ends[1]);
  {
    UniqueFd reader(read_end);
    UniqueFd moved(std::move(reader));
    // The source of a move must end up empty. Otherwise both owners would close the same number at
    // the end of the block, and the second close could hit an unrelated descriptor.
    EXPECT_FALSE(reader.is_open());
    EXPECT_EQ(moved.get(), read_end);
    EXPECT_TRUE(is_open_descriptor(read_end));
  }
  EXPECT_FALSE(is_open_descriptor(read_end));

  // Assigning over an owner closes what it held; release hands the descriptor on unclosed.
  const int write_end = writer.get();
  UniqueFd other;
  other = std::move(writer);
  EXPECT_TRUE(is_open_descriptor(write_end));
  other.reset();
  EXPECT_FALSE(is_open_descriptor(write_end));

  ASSERT_EQ(::pipe(ends), 0);
  UniqueFd kept(ends[0]);
  // From this point the test itself has to close the descriptor, as kept no longer will.
  const int handed = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_TRUE(is_open_descriptor(handed));
  ::close(handed);
  UniqueFd closing(ends[1]);
  EXPECT_EQ(closing.close(), 0);
  EXPECT_FALSE(is_open_descriptor(ends[1]));
  EXPECT_EQ(closing.close(), 0);  // nothing held any more
}

}  // namespace
}  // namespace tessaline
