#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/testing/scratch.h"
#include "base/unique_handle.h"
#include "base/win32.h"
#include "harness/atomic_file.h"

namespace {

namespace fs = std::filesystem;
using base::testing::read_text;
using base::testing::ScratchDir;

std::string read_all(HANDLE file) {
  std::string text(64, '\0');
  DWORD got = 0;
  ::SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  if (::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) == 0) return "";
  text.resize(got);
  return text;
}

base::UniqueHandle open_for_reading(const fs::path& file, DWORD share) {
  return base::UniqueHandle(::CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A reader of the old report blocks its replacement (Windows replaces no open file, whatever the
// reader shares): the write fails with the system's error, the reader and the path still see the
// old report whole, and no temporary file is left beside it.
TEST(AtomicFileWindowsTest, AnOpenReportIsKeptWholeWhenItCannotBeReplaced) {
  const ScratchDir dir;
  const fs::path report = dir.path() / "report.xml";
  std::ofstream(report, std::ios::binary) << "old report";
  for (const DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_DELETE}}) {
    SCOPED_TRACE(share);
    const base::UniqueHandle reader = open_for_reading(report, share);
    ASSERT_TRUE(reader);
    const std::error_code error = harness::detail::write_file_atomically(report, "new report");
    EXPECT_TRUE(error == std::errc::device_or_resource_busy ||
                error == std::errc::permission_denied)
        << error.message();
    EXPECT_EQ(read_all(base::as_handle(reader.get())), "old report");
  }
  EXPECT_EQ(read_text(report), "old report");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"report.xml"});
}

// Names are UTF-16 on Windows: one outside the ANSI code page must arrive unchanged.
TEST(AtomicFileWindowsTest, WritesUnderANameOutsideTheCodePage) {
  const ScratchDir dir;
  const std::u8string name = u8"r\u00e9sum\u00e9-\u5831\u544a.xml";
  const fs::path report = dir.path() / name;
  EXPECT_EQ(harness::detail::write_file_atomically(report, "<x/>"), std::error_code());
  EXPECT_EQ(read_text(report), "<x/>");
  EXPECT_EQ(dir.names(), std::vector<std::string>{std::string(name.begin(), name.end())});
}

}  // namespace
