/*
 * Runs the file primitives against real FIFOs, links and locks in a scratch directory. Most tests
 * build SpecialEntries, open its directory and pass that descriptor to the call under test, then
 * look at the outcome by path through std::filesystem. The outside directory is the witness: the
 * links lead into it, so a call that followed one would read, change or create something there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "base/testing/scratch.h"
#include "kerv/os/file_io.h"
#include "kerv/os/standard_streams.h"
#include "kerv/os/test_util.h"

// What only POSIX systems put where kerv expects its files: FIFOs, dangling links, permission
// bits, a temporary held by a lock, unnamed files. The rest is tested once, in file_io_test.cpp.
namespace kerv {
namespace {

using base::testing::entry_count;
using base::testing::read_text;
using base::testing::ScratchDir;
using base::testing::write_text;
using testing::open_dir;

// A directory holding a FIFO, links and a file, beside an outside directory that the links point
// into.
struct SpecialEntries {
  // Must stay the first member: dir and outside are initialized from its path, in order of
  // declaration.
  ScratchDir scratch;
  std::filesystem::path dir = scratch.path() / "spool";
  std::filesystem::path outside = scratch.path() / "outside";
  SpecialEntries() {
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(outside / "sub");
    write_text(outside / "file", "outside");
    write_text(dir / "file", "abc");
    // A FIFO with no writer: opening it for a blocking read would hang.
    EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(outside / "file", dir / "link_to_file");
    std::filesystem::create_symlink(outside / "sub", dir / "link_to_dir");
    std::filesystem::create_symlink(outside / "absent", dir / "dangling_link");
  }
};

TEST(FileIoPosixTest, NeitherAFifoNorADeviceIsReadAndOnlyAPathTheUserNamedIsFollowed) {
  const SpecialEntries entries;
  EXPECT_EQ(read_regular_file(entries.dir / "fifo", 10), std::nullopt);
  // This device delivers bytes without end, so a read up to the end of the file would not return.
  EXPECT_EQ(read_regular_file("/dev/zero", 10), std::nullopt);
  // The same link is accepted by path, since here the caller named it; its target's 7 bytes fit
  // the cap of 10.
  EXPECT_EQ(read_regular_file(entries.dir / "link_to_file", 10), "outside");

  const UniqueNative dir = open_dir(entries.dir);
  std::error_code error;
  EXPECT_EQ(read_file_at(dir.get(), "fifo", 10, error), std::nullopt);
  EXPECT_EQ(error, FileError::not_regular_file);
  // The error must name the link. A missing-file error would mean that the lookup had gone on to
  // the absent target.
  EXPECT_EQ(read_file_at(dir.get(), "dangling_link", 10, error), std::nullopt);
  EXPECT_EQ(error, FileError::symbolic_link);
}

TEST(FileIoPosixTest, NoDirectoryIsOpenedOrMadeOnAFifoOrThroughADanglingLink) {
  const SpecialEntries entries;
  const UniqueNative dir = open_dir(entries.dir);
  std::error_code error;
  // Passing true for create matters: an entry of the wrong kind must neither be replaced nor count
  // as missing.
  EXPECT_FALSE(open_directory_at(dir.get(), "fifo", true, error));
  EXPECT_EQ(error, FileError::not_directory);
  EXPECT_FALSE(open_directory_at(dir.get(), "dangling_link", true, error));
  EXPECT_EQ(error, FileError::symbolic_link);
  // Creating through the dangling link would have made this directory.
  EXPECT_FALSE(std::filesystem::exists(entries.outside / "absent"));
}

TEST(FileIoPosixTest, ReplacingAFileReplacesALinkNotItsTarget) {
  const SpecialEntries entries;
  const UniqueNative dir = open_dir(entries.dir);
  // One link has a target and one has none; following the first would overwrite outside/file,
  // following the second would create outside/absent.
  for (const char* name : {"link_to_file", "dangling_link"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(replace_file_at(dir.get(), name, "new content"));
    EXPECT_FALSE(std::filesystem::is_symlink(entries.dir / name));
    EXPECT_EQ(read_text(entries.dir / name), "new content");
  }
  EXPECT_EQ(read_text(entries.outside / "file"), "outside");
  EXPECT_FALSE(std::filesystem::exists(entries.outside / "absent"));
  // The FIFO, the file and three links make five. Two links became regular files under the same
  // names, so the count stays.
  EXPECT_EQ(entry_count(entries.dir), 5U);  // no temporary left behind
}

TEST(FileIoPosixTest, ANewFileHasNoNameUntilPlacedAndGetsItsPermissionBits) {
  ScratchDir scratch;
  const UniqueNative dir = open_dir(scratch.path());
  auto file = testing::new_file_with(dir.get(), "body", 0640);
  ASSERT_TRUE(file.has_value());
  // The file is open and already holds its content, yet the directory lists nothing. A temporary
  // name would make this 1.
  EXPECT_EQ(entry_count(scratch.path()), 0U);
  ASSERT_FALSE(file->place(dir.get(), "placed"));
  // Mode 0640 is read and write for the owner (0600) plus read for the group (0040). The mask
  // keeps just the nine permission bits.
  EXPECT_EQ(std::filesystem::status(scratch.path() / "placed").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
}

TEST(FileIoPosixTest, ATemporaryHeldByALockStays) {
  ScratchDir scratch;
  write_text(scratch.path() / ".kerv-tmp-live", "in use");
  // Must stay open across the clean-up, because closing it would drop the lock.
  const UniqueNative live{
      ::open((scratch.path() / ".kerv-tmp-live").c_str(), O_RDONLY | O_CLOEXEC)};
  // flock belongs to the open file description, so a cleaner that opens the file again conflicts
  // with this lock even within one process.
  ASSERT_EQ(::flock(live.get(), LOCK_EX | LOCK_NB), 0);
  const UniqueNative dir = open_dir(scratch.path());
  EXPECT_EQ(remove_stale_temporaries(dir.get()), 0U);
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / ".kerv-tmp-live"));
}

TEST(FileIoPosixTest, RemovingATreeRemovesLinksAndFifosAndNeverLeavesIt) {
  const SpecialEntries entries;
  std::filesystem::create_directories(entries.dir / "folder" / "deeper");
  // The link sits two levels down and points at the whole outside directory, so a recursive
  // removal that followed it would delete both file and sub.
  std::filesystem::create_symlink(entries.outside, entries.dir / "folder" / "deeper" / "out");
  const UniqueNative dir = open_dir(entries.dir);
  for (const char* name : {"folder", "link_to_dir", "fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(remove_tree_at(dir.get(), name));
    // symlink_status looks at the entry itself. A plain exists on the path would also be false for
    // a link left behind with its target deleted.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(entries.dir / name)));
  }
  EXPECT_EQ(read_text(entries.outside / "file"), "outside");
  EXPECT_TRUE(std::filesystem::is_directory(entries.outside / "sub"));
}

}  // namespace
}  // namespace kerv
