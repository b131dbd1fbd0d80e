#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/unique_handle.h"
#include "harness/terminal.h"

namespace {

// Whatever the system calls a pipe whose reader has gone, the report's error says "broken pipe",
// as it does elsewhere; the C runtime's EINVAL for it would hide why the run failed.
TEST(TerminalWindowsTest, WriteToAPipeWithoutReaderIsABrokenPipe) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_NE(::CreatePipe(&read_end, &write_end, nullptr, 0), 0);
  const base::UniqueHandle writer(write_end);
  ::CloseHandle(read_end);
  harness::detail::clear_write_error();
  DWORD written = 0;
  EXPECT_EQ(::WriteFile(write_end, "x", 1, &written, nullptr), 0);
  errno = EINVAL;
  EXPECT_EQ(harness::detail::write_error(), std::errc::broken_pipe)
      << harness::detail::write_error().message();
}

// An error that the C runtime names itself is kept, whatever the system said last.
TEST(TerminalWindowsTest, TheRuntimesOwnErrorIsKept) {
  harness::detail::clear_write_error();
  errno = ENOSPC;
  EXPECT_EQ(harness::detail::write_error(), std::errc::no_space_on_device);
  harness::detail::clear_write_error();
  EXPECT_EQ(harness::detail::write_error(), std::errc::io_error);
}

}  // namespace
