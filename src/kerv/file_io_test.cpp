/*
 * Runs whole-file reads and one-step replacement against real entries in a scratch directory that
 * each test makes for itself. The read cases share one set of entries and walk a table of names
 * and expected results. The write cases look at the returned result, at what the target then holds
 * and at which directory entries are left behind.
 */
#include "kerv/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "kerv/test_util.h"

namespace kerv {
namespace {

using testing::ScratchDir;
using testing::write_text;

TEST(FileIoTest, ReadsOnlyRegularFilesWithinTheCap) {
  ScratchDir dir;
  write_text(dir.path() / "small", "abc");
  write_text(dir.path() / "empty", "");
  // Eleven bytes is one more than the cap of 10 passed below, so this file must give nothing, not
  // its first ten bytes.
  write_text(dir.path() / "large", std::string(11, 'x'));
  std::filesystem::create_directory(dir.path() / "folder");
  // A FIFO with no writer: opening it for a blocking read would hang.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path() / "small", dir.path() / "link");

  struct Row {
    const char* name;
    // An empty file and an unreadable one are told apart: the first gives "", the second nullopt.
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"small", "abc"},         {"empty", ""},
      {"large", std::nullopt},  {"missing", std::nullopt},
      {"folder", std::nullopt}, {"fifo", std::nullopt},
      {"link", "abc"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_regular_file(dir.path() / row.name, 10), row.expected);
  }
  // This device never reaches an end, so a read that waited for one would not return.
  EXPECT_EQ(read_regular_file("/dev/zero", 10), std::nullopt);
}

TEST(FileIoTest, AtomicWriteReplacesContentAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const auto file = dir.path() / "info.json";
  write_text(file, "old content that is longer");
  // The result tests true on failure, so ASSERT_FALSE demands success here and EXPECT_TRUE in the
  // next test demands an error.
  ASSERT_FALSE(write_file_atomically(file, "new"));
  EXPECT_EQ(testing::read_text(file), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(FileIoTest, AtomicWriteIntoAMissingDirectoryFails) {
  ScratchDir dir;
  EXPECT_TRUE(write_file_atomically(dir.path() / "absent" / "file", "x"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

TEST(FileIoTest, AtomicWriteWithTemporaryElsewhereLandsAtTheTarget) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "inbox");
  ASSERT_FALSE(write_file_atomically(dir.path() / "inbox" / "m", "body", dir.path()));
  EXPECT_EQ(testing::read_text(dir.path() / "inbox" / "m"), "body");
  // The iteration does not descend, so the one entry is inbox itself; a temporary left in the
  // parent would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace kerv
