/*
 * Checks results and errors of the file primitives in fresh scratch directories. Each test opens
 * the directory once, passes that handle to the calls under test and then reads the outcome back
 * by path, so a primitive is not judged by its own report alone. Tests of replacement and clean-up
 * also compare the full list of names, which exposes a leftover temporary. The lock test adds a
 * second thread and depends on the order in which handles are opened, locked and released.
 */
#include "kerv/os/file_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scratch.h"
#include "base/testing/system.h"
#include "kerv/os/standard_streams.h"
#include "kerv/os/test_util.h"

// The file primitives on every system; what one system alone has (FIFOs, dangling links and
// permission bits; streams, sharing modes and device names) is tested beside this file.
namespace kerv {
namespace {

using namespace std::chrono_literals;
using base::testing::entry_count;
using base::testing::read_text;
using base::testing::ScratchDir;
using base::testing::write_text;
using testing::new_file_with;
using testing::open_dir;

// A directory with a file of three bytes, one over the cap of ten, an empty one and a folder.
struct Entries {
  ScratchDir scratch;
  // Bound to the path of scratch, which must therefore be declared first.
  const std::filesystem::path& dir = scratch.path();
  Entries() {
    write_text(dir / "file", "abc");
    write_text(dir / "large", std::string(11, 'x'));
    write_text(dir / "empty", "");
    std::filesystem::create_directory(dir / "folder");
  }
};

TEST(FileIoTest, ReadsOnlyRegularFilesWithinTheCap) {
  const Entries entries;
  const UniqueNative dir = open_dir(entries.dir);
  struct Row {
    const char* name;
    std::optional<std::string> content;
    std::error_code error;
  };
  // An empty file is a success with an empty string, distinct from no content at all. The file of
  // 11 bytes is refused whole, not cut to the cap of 10.
  const Row rows[] = {
      {"file", "abc", {}},
      {"empty", "", {}},
      {"large", std::nullopt, std::make_error_code(std::errc::file_too_large)},
      {"missing", std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"folder", std::nullopt, FileError::not_regular_file},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // By path, following what the user named, and below a held directory.
    EXPECT_EQ(read_regular_file(entries.dir / row.name, 10), row.content);
    // Fresh for each row, so that a code left by an earlier row cannot decide this one.
    std::error_code error;
    EXPECT_EQ(read_file_at(dir.get(), row.name, 10, error), row.content);
    // Compares conditions, not codes: a missing file may be reported in the system category, while
    // the row holds a generic code. A FileError maps to itself, as its category keeps the default
    // mapping.
    EXPECT_EQ(error.default_error_condition(), row.error.default_error_condition())
        << error.message();
  }
}

TEST(FileIoTest, OpensOnlyRealDirectoriesAndLockFilesOnlyWhereAFileIs) {
  const Entries entries;
  const UniqueNative dir = open_dir(entries.dir);
  struct Row {
    const char* name;
    bool create;
    std::error_code error;
  };
  // The rows share one directory, so what the second row makes is still there for the checks after
  // the loop. The last row asks for creation where a file already is, which must fail and not
  // replace it.
  const Row rows[] = {
      {"folder", false, {}},
      {"new", true, {}},
      {"absent", false, std::make_error_code(std::errc::no_such_file_or_directory)},
      {"file", true, FileError::not_directory},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code error;
    const UniqueNative opened = open_directory_at(dir.get(), row.name, row.create, error);
    // An error code converts to true when it is non-zero, so a row without an error expects an
    // open handle.
    EXPECT_EQ(static_cast<bool>(opened), !row.error);
    EXPECT_EQ(error.default_error_condition(), row.error.default_error_condition())
        << error.message();
  }
  EXPECT_TRUE(std::filesystem::is_directory(entries.dir / "new"));
  // Without create, a failed open must not leave a directory behind.
  EXPECT_FALSE(std::filesystem::exists(entries.dir / "absent"));

  std::error_code error;
  EXPECT_FALSE(open_lock_file_at(dir.get(), "folder", error));
  EXPECT_EQ(error, FileError::not_regular_file);
  EXPECT_TRUE(open_lock_file_at(dir.get(), "lock", error)) << error.message();
  // Unlike "lock", this file already exists with content; opening it as a lock file must not
  // truncate it, as the next check shows.
  EXPECT_TRUE(open_lock_file_at(dir.get(), "file", error)) << error.message();
  EXPECT_EQ(read_text(entries.dir / "file"), "abc");
}

TEST(FileIoTest, ALinkBelowTheSpoolIsNeverFollowed) {
  ScratchDir scratch;
  const auto spool = scratch.path() / "spool";
  const auto outside = scratch.path() / "outside";
  std::filesystem::create_directories(spool);
  std::filesystem::create_directories(outside / "sub");
  write_text(outside / "file", "outside");
  const auto made = base::testing::make_links(spool, outside);
  // A non-empty result is the reason why the links could not be made, so the test is skipped and
  // not failed.
  if (!made.empty()) GTEST_SKIP() << made;

  const UniqueNative dir = open_dir(spool);
  for (const char* name : {"junction", "link_to_dir", "link_to_file"}) {
    SCOPED_TRACE(name);
    std::error_code error;
    // The three opening calls come before remove_tree_at, which may take the link away.
    EXPECT_FALSE(read_file_at(dir.get(), name, 100, error).has_value());
    EXPECT_EQ(error, FileError::symbolic_link);
    EXPECT_FALSE(open_directory_at(dir.get(), name, true, error));
    EXPECT_EQ(error, FileError::symbolic_link);
    EXPECT_FALSE(open_lock_file_at(dir.get(), name, error));
    EXPECT_EQ(error, FileError::symbolic_link);
    // Removing one removes the link itself where the handle is on the link; where the system
    // followed it (a host link under Wine) it is refused, never removed through.
    if (const auto removed = remove_tree_at(dir.get(), name)) {
      EXPECT_EQ(removed, FileError::symbolic_link) << removed.message();
    } else {
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(spool / name)));
    }
    // A temporary's name on a link is never removed through it either.
    EXPECT_EQ(remove_stale_temporaries(dir.get()), 0U);
  }
  EXPECT_EQ(read_text(outside / "file"), "outside");
  EXPECT_TRUE(std::filesystem::is_directory(outside / "sub"));
  // Only file and sub may be here. A directory or lock file made through a link would raise the
  // count.
  EXPECT_EQ(entry_count(outside), 2U);
}

TEST(FileIoTest, ANewFileLeavesNothingWhenDroppedAndIsWholeOncePlaced) {
  ScratchDir scratch;
  const UniqueNative dir = open_dir(scratch.path());
  // The returned file is a temporary object destroyed at the end of this statement, so it is
  // already dropped when the entries are counted.
  ASSERT_TRUE(new_file_with(dir.get(), "body").has_value());
  EXPECT_EQ(entry_count(scratch.path()), 0U);
  auto file = new_file_with(dir.get(), "body");
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(file->place(dir.get(), "placed"));
  // Destroying the object after place must leave the file alone, since removal is only for one
  // that was not placed.
  file.reset();
  EXPECT_EQ(read_text(scratch.path() / "placed"), "body");
  EXPECT_EQ(scratch.names(), std::vector<std::string>{"placed"});
}

TEST(FileIoTest, StaleTemporariesGoAndLiveOnesStay) {
  ScratchDir scratch;
  const auto& path = scratch.path();
  write_text(path / ".kerv-tmp-1-2-3", "abandoned");
  write_text(path / ".info.json.Ab3xYz", "abandoned by an earlier version");
  // Matches by its last seven characters, ".q1w2e3", however many dots come before them.
  write_text(path / ".00000000000000000001-0000000002-000003.msg.q1w2e3", "abandoned");
  write_text(path / "info.json", "kept");
  // Starts with a dot but has only 7 characters, fewer than the 9 that the suffix rule needs.
  // "info.json" is long enough but lacks the leading dot.
  write_text(path / ".hidden", "kept");
  const UniqueNative dir = open_dir(path);
  // Kept alive across the clean-up. Whether it is unnamed or held under a temporary name, it must
  // not be among the three removed.
  auto live = new_file_with(dir.get(), "live");
  ASSERT_TRUE(live.has_value());

  EXPECT_EQ(remove_stale_temporaries(dir.get()), 3U);
  // Placing after the clean-up shows that the writer's file survived it and can still get its
  // name.
  ASSERT_FALSE(live->place(dir.get(), "done"));
  EXPECT_EQ(read_text(path / "done"), "live");
  EXPECT_EQ(scratch.names(), (std::vector<std::string>{".hidden", "done", "info.json"}));
}

TEST(FileIoTest, ReplacingAFileLeavesNoTemporary) {
  const Entries entries;
  const UniqueNative dir = open_dir(entries.dir);
  // The first name exists and the second does not: a replacement also creates.
  for (const char* name : {"file", "new"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(replace_file_at(dir.get(), name, "new content"));
    EXPECT_EQ(read_text(entries.dir / name), "new content");
  }
  // The four entries of the fixture plus "new"; a temporary would be a sixth name.
  EXPECT_EQ(entries.scratch.names(),
            (std::vector<std::string>{"empty", "file", "folder", "large", "new"}));
}

TEST(FileIoTest, RemovingATreeRemovesEverythingBelow) {
  const Entries entries;
  std::filesystem::create_directories(entries.dir / "folder" / "deeper");
  write_text(entries.dir / "folder" / "deeper" / "f", "x");
  const UniqueNative dir = open_dir(entries.dir);
  // A missing name counts as success here, whereas remove_file_at reports it as an error.
  for (const char* name : {"folder", "file", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(remove_tree_at(dir.get(), name));
    EXPECT_FALSE(std::filesystem::exists(entries.dir / name));
  }
  EXPECT_EQ(entries.scratch.names(), (std::vector<std::string>{"empty", "large"}));
}

TEST(FileIoTest, ALockWaitEndsWhenTheStopIsRaised) {
  ScratchDir scratch;
  const UniqueNative dir = open_dir(scratch.path());
  std::error_code error;
  UniqueNative holder = open_directory_lock(dir.get(), error);
  ASSERT_TRUE(holder) << error.message();
  // A separate open, not a duplicate of holder: duplicated descriptors share one flock, and the
  // two would not exclude each other.
  const UniqueNative waiter = open_directory_lock(dir.get(), error);
  ASSERT_TRUE(waiter) << error.message();
  ASSERT_FALSE(try_lock_exclusive(holder.get()));
  // Proves that the lock is really held against waiter, without which the waits below would return
  // at once.
  EXPECT_EQ(try_lock_exclusive(waiter.get()), std::errc::operation_would_block);
  base::testing::Raisable stop;

  // Written by the threads and read only after join, so it needs no lock of its own.
  std::error_code result;
  std::thread wait([&] { result = lock_exclusive(waiter.get(), stop.handle()); });
  // Gives the thread time to start waiting. If it is late, it finds the stop already raised while
  // holder still has the lock, and the result is the same.
  std::this_thread::sleep_for(50ms);
  stop.raise();
  wait.join();
  EXPECT_EQ(result, FileError::stopped);

  // Once the holder lets go, the same wait takes the lock.
  stop.lower();
  // The stop has to be lowered before this wait, or it could end as stopped again.
  std::thread take([&] { result = lock_exclusive(waiter.get(), stop.handle()); });
  std::this_thread::sleep_for(50ms);
  // Closing the handle is what releases the lock; there is no separate unlock call.
  holder.reset();
  take.join();
  // The variable still held FileError::stopped from the first wait, so success here comes from the
  // second.
  EXPECT_FALSE(result) << result.message();
}

}  // namespace
}  // namespace kerv
