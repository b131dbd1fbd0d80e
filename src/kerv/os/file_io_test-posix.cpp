#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "base/testing/scratch.h"
#include "kerv/os/file_io.h"
#include "kerv/os/standard_streams.h"

namespace kerv {
namespace {

using base::testing::read_text;
using base::testing::ScratchDir;
using base::testing::write_text;

std::size_t entry_count(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

UniqueFd open_dir(const std::filesystem::path& dir) {
  return UniqueFd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
}

// A directory holding one entry of each kind that kerv may meet where it expects its own files,
// beside an outside directory that the links point into.
struct EntryKinds {
  ScratchDir scratch;
  std::filesystem::path dir = scratch.path() / "spool";
  std::filesystem::path outside = scratch.path() / "outside";
  EntryKinds() {
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(outside / "sub");
    write_text(outside / "file", "outside");
    write_text(dir / "file", "abc");
    write_text(dir / "large", std::string(11, 'x'));
    std::filesystem::create_directory(dir / "folder");
    // A FIFO with no writer: opening it for a blocking read would hang.
    EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(outside / "file", dir / "link_to_file");
    std::filesystem::create_symlink(outside / "sub", dir / "link_to_dir");
    std::filesystem::create_symlink(outside / "absent", dir / "dangling_link");
  }
};

TEST(FileIoTest, ReadsOnlyRegularFilesWithinTheCap) {
  EntryKinds kinds;
  write_text(kinds.dir / "empty", "");
  struct Row {
    const char* name;
    std::optional<std::string> expected;
  };
  const Row rows[] = {
      {"file", "abc"},
      {"empty", ""},
      {"large", std::nullopt},
      {"missing", std::nullopt},
      {"folder", std::nullopt},
      {"fifo", std::nullopt},
      {"link_to_file", "outside"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_regular_file(kinds.dir / row.name, 10), row.expected);
  }
  EXPECT_EQ(read_regular_file("/dev/zero", 10), std::nullopt);
}

TEST(FileIoTest, ReadBelowADirectoryNeverFollowsALinkNorOpensASpecialFile) {
  EntryKinds kinds;
  const UniqueFd dir = open_dir(kinds.dir);
  struct Row {
    const char* name;
    std::optional<std::string> content;
    std::error_code error;
  };
  const Row rows[] = {
      {"file", "abc", {}},
      {"large", std::nullopt, std::make_error_code(std::errc::file_too_large)},
      {"missing", std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"folder", std::nullopt, FileError::not_regular_file},
      {"fifo", std::nullopt, FileError::not_regular_file},
      {"link_to_file", std::nullopt, FileError::symbolic_link},
      {"link_to_dir", std::nullopt, FileError::symbolic_link},
      {"dangling_link", std::nullopt, FileError::symbolic_link},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code error;
    EXPECT_EQ(read_file_at(dir.get(), row.name, 10, error), row.content);
    EXPECT_EQ(error.default_error_condition(), row.error.default_error_condition())
        << error.message();
  }
}

TEST(FileIoTest, OpensOnlyRealDirectoriesAndCreatesNoneThroughALink) {
  EntryKinds kinds;
  const UniqueFd dir = open_dir(kinds.dir);
  struct Row {
    const char* name;
    bool create;
    std::error_code error;
  };
  const Row rows[] = {
      {"folder", false, {}},
      {"new", true, {}},
      {"absent", false, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"file", true, FileError::not_directory},
      {"fifo", true, FileError::not_directory},
      {"link_to_dir", true, FileError::symbolic_link},
      {"link_to_file", true, FileError::symbolic_link},
      {"dangling_link", true, FileError::symbolic_link},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code error;
    const UniqueFd opened = open_directory_at(dir.get(), row.name, row.create, error);
    EXPECT_EQ(static_cast<bool>(opened), !row.error);
    EXPECT_EQ(error.default_error_condition(), row.error.default_error_condition())
        << error.message();
  }
  EXPECT_TRUE(std::filesystem::is_directory(kinds.dir / "new"));
  EXPECT_FALSE(std::filesystem::exists(kinds.outside / "absent"));
}

TEST(FileIoTest, ReplacingAFileReplacesALinkNotItsTarget) {
  EntryKinds kinds;
  const UniqueFd dir = open_dir(kinds.dir);
  for (const char* name : {"file", "link_to_file", "dangling_link", "new"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(replace_file_at(dir.get(), name, "new content"));
    EXPECT_FALSE(std::filesystem::is_symlink(kinds.dir / name));
    EXPECT_EQ(read_text(kinds.dir / name), "new content");
  }
  EXPECT_EQ(read_text(kinds.outside / "file"), "outside");
  EXPECT_FALSE(std::filesystem::exists(kinds.outside / "absent"));
  // The seven entries made above and "new": no temporary left behind.
  EXPECT_EQ(entry_count(kinds.dir), 8U);
}

TEST(FileIoTest, ANewFileHasNoNameUntilPlacedAndLeavesNothingWhenDropped) {
  ScratchDir scratch;
  const UniqueFd dir = open_dir(scratch.path());
  std::error_code error;
  {
    auto file = NewFile::create(dir.get(), 0600, error);
    ASSERT_TRUE(file.has_value()) << error.message();
    ASSERT_FALSE(write_all(file->fd(), "body"));
  }
  EXPECT_EQ(entry_count(scratch.path()), 0U);
  auto file = NewFile::create(dir.get(), 0640, error);
  ASSERT_TRUE(file.has_value()) << error.message();
  ASSERT_FALSE(write_all(file->fd(), "body"));
  ASSERT_FALSE(file->place(dir.get(), "placed"));
  file.reset();
  EXPECT_EQ(read_text(scratch.path() / "placed"), "body");
  EXPECT_EQ(std::filesystem::status(scratch.path() / "placed").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  EXPECT_EQ(entry_count(scratch.path()), 1U);
}

TEST(FileIoTest, StaleTemporariesGoAndLiveOnesStay) {
  ScratchDir scratch;
  const auto& dir = scratch.path();
  write_text(dir / ".kerv-tmp-1-2-3", "abandoned");
  write_text(dir / ".info.json.Ab3xYz", "abandoned by an earlier version");
  write_text(dir / ".00000000000000000001-0000000002-000003.msg.q1w2e3", "abandoned");
  write_text(dir / "info.json", "kept");
  write_text(dir / ".hidden", "kept");
  write_text(dir / ".kerv-tmp-live", "in use");
  const UniqueFd live{::open((dir / ".kerv-tmp-live").c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_EQ(::flock(live.get(), LOCK_EX | LOCK_NB), 0);

  const UniqueFd fd = open_dir(dir);
  EXPECT_EQ(remove_stale_temporaries(fd.get()), 3U);
  EXPECT_TRUE(std::filesystem::exists(dir / "info.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".hidden"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".kerv-tmp-live"));
  EXPECT_EQ(entry_count(dir), 3U);
}

TEST(FileIoTest, RemovingATreeNeverLeavesIt) {
  EntryKinds kinds;
  std::filesystem::create_directories(kinds.dir / "folder" / "deeper");
  write_text(kinds.dir / "folder" / "deeper" / "f", "x");
  std::filesystem::create_symlink(kinds.outside, kinds.dir / "folder" / "deeper" / "out");
  const UniqueFd dir = open_dir(kinds.dir);
  for (const char* name : {"folder", "link_to_dir", "fifo", "file", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(remove_tree_at(dir.get(), name));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(kinds.dir / name)));
  }
  EXPECT_EQ(read_text(kinds.outside / "file"), "outside");
  EXPECT_TRUE(std::filesystem::is_directory(kinds.outside / "sub"));
}

TEST(FileIoTest, ALockWaitEndsWhenTheStopDescriptorIsReadable) {
  ScratchDir scratch;
  const UniqueFd holder = open_dir(scratch.path());
  const UniqueFd waiter = open_dir(scratch.path());
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const UniqueFd stop_read{pipe_fds[0]};
  const UniqueFd stop_write{pipe_fds[1]};

  std::error_code result;
  std::thread wait([&] { result = lock_exclusive(waiter.get(), stop_read.get()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::write(stop_write.get(), "x", 1), 1);
  wait.join();
  EXPECT_EQ(result, FileError::stopped);

  // Once the holder lets go, the same wait takes the lock.
  ASSERT_EQ(::flock(holder.get(), LOCK_UN), 0);
  EXPECT_FALSE(lock_exclusive(waiter.get(), -1));
}

}  // namespace
}  // namespace kerv
