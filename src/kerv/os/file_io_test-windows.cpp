#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <thread>

#include "base/testing/scratch.h"
#include "base/unique_handle.h"
#include "kerv/os/file_io.h"
#include "kerv/os/standard_streams.h"
#include "kerv/os/test_util.h"

// What only Windows does with kerv's files: streams and paths of more than one component, sharing
// modes, temporaries named while written, device names. The rest is tested once, in
// file_io_test.cpp.
namespace kerv {
namespace {

using base::testing::entry_count;
using base::testing::read_text;
using base::testing::ScratchDir;
using base::testing::write_text;
using testing::open_dir;

TEST(FileIoWindowsTest, NeitherAStreamNorAPathOfMoreThanOneComponentIsReached) {
  ScratchDir scratch;
  write_text(scratch.path() / "file", "abc");
  std::filesystem::create_directory(scratch.path() / "folder");
  const UniqueNative dir = open_dir(scratch.path());
  for (const char* name : {"file:stream", "folder\\..\\file"}) {
    SCOPED_TRACE(name);
    std::error_code error;
    EXPECT_EQ(read_file_at(dir.get(), name, 10, error), std::nullopt);
    EXPECT_EQ(error, std::errc::invalid_argument) << error.message();
  }
}

TEST(FileIoWindowsTest, AHeldDirectoryCannotBeMoved) {
  ScratchDir scratch;
  const UniqueNative dir = open_dir(scratch.path());
  std::error_code error;
  const UniqueNative made = open_directory_at(dir.get(), "new", true, error);
  ASSERT_TRUE(made) << error.message();
  // Held without sharing its removal: the path cannot be swapped for a link meanwhile.
  EXPECT_FALSE(
      ::MoveFileExW((scratch.path() / "new").c_str(), (scratch.path() / "moved").c_str(), 0));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "new"));
}

TEST(FileIoWindowsTest, ANewFileHasATemporaryNameThatItsWriterHolds) {
  ScratchDir scratch;
  const UniqueNative dir = open_dir(scratch.path());
  const auto file = testing::new_file_with(dir.get(), "body");
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(entry_count(scratch.path()), 1U);
  // Held by its writer: a cleaner leaves it alone.
  EXPECT_EQ(remove_stale_temporaries(dir.get()), 0U);
  EXPECT_EQ(entry_count(scratch.path()), 1U);
}

TEST(FileIoWindowsTest, AReplacementWaitsOutAReaderOfTheOldFile) {
  ScratchDir scratch;
  write_text(scratch.path() / "record", "old");
  const UniqueNative dir = open_dir(scratch.path());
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
  const UniqueNative dir = open_dir(scratch.path());
  // A reader that never lets go and shares nothing.
  const base::UniqueHandle reader{::CreateFileW((scratch.path() / "record").c_str(), GENERIC_READ,
                                                0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                nullptr)};
  ASSERT_TRUE(reader);
  EXPECT_TRUE(replace_file_at(dir.get(), "record", "new"));
  EXPECT_EQ(entry_count(scratch.path()), 1U);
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
