#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "base/testing/scratch.h"
#include "base/testing/system.h"
#include "base/unique_handle.h"
#include "base/win32.h"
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
  std::error_code error;
  UniqueFd handle = open_directory(dir, error);
  EXPECT_TRUE(handle) << error.message();
  return handle;
}

TEST(FileIoWindowsTest, ReadsOnlyRegularFilesWithinTheCap) {
  ScratchDir scratch;
  write_text(scratch.path() / "file", "abc");
  write_text(scratch.path() / "large", std::string(11, 'x'));
  std::filesystem::create_directory(scratch.path() / "folder");
  const UniqueFd dir = open_dir(scratch.path());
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
      // A stream or a path of more than one component is never reached.
      {"file:stream", std::nullopt, std::make_error_code(std::errc::invalid_argument)},
      {"folder\\..\\file", std::nullopt, std::make_error_code(std::errc::invalid_argument)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code error;
    EXPECT_EQ(read_file_at(dir.get(), row.name, 10, error), row.content);
    EXPECT_EQ(error.default_error_condition(), row.error.default_error_condition())
        << error.message();
  }
  EXPECT_EQ(read_regular_file(scratch.path() / "file", 10), "abc");
  EXPECT_EQ(read_regular_file(scratch.path() / "folder", 10), std::nullopt);
  EXPECT_EQ(read_regular_file(scratch.path() / "large", 10), std::nullopt);
}

TEST(FileIoWindowsTest, OpensOnlyRealDirectoriesAndAHeldOneCannotBeMoved) {
  ScratchDir scratch;
  write_text(scratch.path() / "file", "abc");
  const UniqueFd dir = open_dir(scratch.path());
  std::error_code error;
  const UniqueFd made = open_directory_at(dir.get(), "new", true, error);
  ASSERT_TRUE(made) << error.message();
  EXPECT_FALSE(open_directory_at(dir.get(), "file", true, error));
  EXPECT_EQ(error, FileError::not_directory);
  EXPECT_FALSE(open_directory_at(dir.get(), "absent", false, error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // And a lock file only where a regular file is, or none.
  EXPECT_FALSE(open_lock_file_at(dir.get(), "new", error));
  EXPECT_EQ(error, FileError::not_regular_file);
  EXPECT_TRUE(open_lock_file_at(dir.get(), "lock", error)) << error.message();

  // Held without sharing its removal: the path cannot be swapped for a link meanwhile.
  EXPECT_FALSE(
      ::MoveFileExW((scratch.path() / "new").c_str(), (scratch.path() / "moved").c_str(), 0));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "new"));
}

TEST(FileIoWindowsTest, ANewFileHasATemporaryNameUntilPlacedAndLeavesNothingWhenDropped) {
  ScratchDir scratch;
  const UniqueFd dir = open_dir(scratch.path());
  std::error_code error;
  {
    auto file = NewFile::create(dir.get(), 0600, error);
    ASSERT_TRUE(file.has_value()) << error.message();
    ASSERT_FALSE(write_all(file->fd(), "body"));
    ASSERT_EQ(entry_count(scratch.path()), 1U);
    // Held by its writer: a cleaner leaves it alone.
    EXPECT_EQ(remove_stale_temporaries(dir.get()), 0U);
  }
  EXPECT_EQ(entry_count(scratch.path()), 0U);
  auto file = NewFile::create(dir.get(), 0600, error);
  ASSERT_TRUE(file.has_value()) << error.message();
  ASSERT_FALSE(write_all(file->fd(), "body"));
  ASSERT_FALSE(file->place(dir.get(), "placed"));
  file.reset();
  EXPECT_EQ(read_text(scratch.path() / "placed"), "body");
  EXPECT_EQ(entry_count(scratch.path()), 1U);
}

TEST(FileIoWindowsTest, StaleTemporariesGoAndLiveOnesStay) {
  ScratchDir scratch;
  const auto& path = scratch.path();
  write_text(path / ".kerv-tmp-1-2-3", "abandoned");
  write_text(path / ".info.json.Ab3xYz", "abandoned by an earlier version");
  write_text(path / "info.json", "kept");
  write_text(path / ".hidden", "kept");
  const UniqueFd dir = open_dir(path);
  std::error_code error;
  auto live = NewFile::create(dir.get(), 0600, error);
  ASSERT_TRUE(live.has_value()) << error.message();

  EXPECT_EQ(remove_stale_temporaries(dir.get()), 2U);
  EXPECT_TRUE(std::filesystem::exists(path / "info.json"));
  EXPECT_TRUE(std::filesystem::exists(path / ".hidden"));
  EXPECT_EQ(entry_count(path), 3U);  // the two kept and the live temporary
  ASSERT_FALSE(live->place(dir.get(), "done"));
  EXPECT_EQ(entry_count(path), 3U);
}

TEST(FileIoWindowsTest, AReplacementWaitsOutAReaderOfTheOldFile) {
  ScratchDir scratch;
  write_text(scratch.path() / "record", "old");
  const UniqueFd dir = open_dir(scratch.path());
  // A reader as kerv opens one: sharing read, write and removal.
  base::UniqueHandle reader{::CreateFileW((scratch.path() / "record").c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  ASSERT_TRUE(reader);

  std::error_code result = std::make_error_code(std::errc::interrupted);
  std::thread replace([&] { result = replace_file_at(dir.get(), "record", "new content"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The reader still reads the whole old content, never a mixture.
  char buffer[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "old");
  reader.reset();
  replace.join();
  EXPECT_FALSE(result) << result.message();
  EXPECT_EQ(read_text(scratch.path() / "record"), "new content");
  EXPECT_EQ(entry_count(scratch.path()), 1U);  // no temporary left behind
}

TEST(FileIoWindowsTest, AReplacementThatCannotHappenLeavesTheOldFileAndNoTemporary) {
  ScratchDir scratch;
  write_text(scratch.path() / "record", "old");
  const UniqueFd dir = open_dir(scratch.path());
  // A reader that never lets go and shares nothing.
  const base::UniqueHandle reader{::CreateFileW((scratch.path() / "record").c_str(), GENERIC_READ,
                                                0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr)};
  ASSERT_TRUE(reader);
  EXPECT_TRUE(replace_file_at(dir.get(), "record", "new"));
  EXPECT_EQ(entry_count(scratch.path()), 1U);
}

TEST(FileIoWindowsTest, RemovingATreeRemovesEverythingBelow) {
  ScratchDir scratch;
  std::filesystem::create_directories(scratch.path() / "folder" / "deeper");
  write_text(scratch.path() / "folder" / "deeper" / "f", "x");
  write_text(scratch.path() / "file", "x");
  const UniqueFd dir = open_dir(scratch.path());
  for (const char* name : {"folder", "file", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(remove_tree_at(dir.get(), name));
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / name));
  }
}

TEST(FileIoWindowsTest, ALockWaitEndsWhenTheStopEventIsSet) {
  ScratchDir scratch;
  const UniqueFd dir = open_dir(scratch.path());
  std::error_code error;
  const UniqueFd holder = open_directory_lock(dir.get(), error);
  ASSERT_TRUE(holder) << error.message();
  const UniqueFd waiter = open_directory_lock(dir.get(), error);
  ASSERT_TRUE(waiter) << error.message();
  ASSERT_FALSE(try_lock_exclusive(holder.get()));
  EXPECT_EQ(try_lock_exclusive(waiter.get()), std::errc::operation_would_block);
  const base::UniqueHandle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  ASSERT_TRUE(stop);

  std::error_code result;
  std::thread wait([&] { result = lock_exclusive(waiter.get(), stop.get()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(::SetEvent(stop.get()));
  wait.join();
  EXPECT_EQ(result, FileError::stopped);

  // Once the holder lets go, the same wait takes the lock.
  ASSERT_TRUE(::ResetEvent(stop.get()));
  std::thread take([&] { result = lock_exclusive(waiter.get(), stop.get()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  OVERLAPPED whole{};
  ASSERT_TRUE(::UnlockFileEx(base::as_handle(holder.get()), 0, MAXDWORD, MAXDWORD, &whole));
  take.join();
  EXPECT_FALSE(result) << result.message();
}

TEST(FileIoWindowsTest, ALinkOrJunctionBelowTheSpoolIsNeverFollowed) {
  ScratchDir scratch;
  const auto spool = scratch.path() / "spool";
  const auto outside = scratch.path() / "outside";
  std::filesystem::create_directories(spool);
  std::filesystem::create_directories(outside / "sub");
  write_text(outside / "file", "outside");
  const auto made = base::testing::make_links(spool, outside);
  if (!made.empty()) GTEST_SKIP() << made;

  const UniqueFd dir = open_dir(spool);
  for (const char* name : {"junction", "link_to_dir", "link_to_file"}) {
    SCOPED_TRACE(name);
    std::error_code error;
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
  EXPECT_EQ(entry_count(outside), 2U);
}

TEST(FileIoWindowsTest, DeviceNamesAreReserved) {
  struct Row {
    const char* name;
    bool reserved;
  };
  const Row rows[] = {
      {"CON", true},       {"con", true},    {"Nul", true},       {"PRN", true},
      {"aux", true},       {"COM1", true},   {"com9", true},      {"LPT1", true},
      {"lpt9", true},      {"COM0", true},   {"con.txt", true},   {"NUL.tar.gz", true},
      {"com1.json", true}, {"name.", true},  {"name ", true},     {"CONIN$", true},
      {"CONSOLE", false},  {"COM10", false}, {"LPT", false},      {"icon", false},
      {"nul-x", false},    {"a.con", false}, {"listener", false}, {"x.y", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_reserved_file_name(row.name), row.reserved);
  }
}

}  // namespace
}  // namespace kerv
