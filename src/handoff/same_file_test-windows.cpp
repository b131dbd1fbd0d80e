#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <tuple>

#include "base/testing/scratch.h"
#include "base/testing/system.h"
#include "base/unique_handle.h"
#include "handoff/handoff.h"
#include "handoff/test_util.h"

namespace handoff {
namespace {

namespace fs = std::filesystem;
using base::testing::LinkKind;
using base::testing::make_system_link;
using base::testing::ScratchDir;
using base::testing::write_text;
using testing::expect_rows;

// The path with every backslash written as a slash: the same name in the other separator.
fs::path with_slashes(const fs::path& path) {
  std::wstring text = path.native();
  for (wchar_t& c : text) {
    if (c == L'\\') c = L'/';
  }
  return text;
}

TEST(SameFileWindowsTest, EqualPathTextSettlesInWindowsSyntax) {
  // Nothing exists at these paths, so only the literal comparison can answer true.
  expect_rows({
      {"separators of either kind", R"(C:\nonexistent\kerv.exe)", "C:/nonexistent//kerv.exe/",
       true},
      {"drive letter case", R"(c:\nonexistent\kerv.exe)", R"(C:\nonexistent\kerv.exe)", true},
      {"inner dot", R"(C:\nonexistent\.\kerv.exe)", R"(C:\nonexistent\kerv.exe)", true},
      {"name case", R"(C:\nonexistent\KERV.exe)", R"(C:\nonexistent\kerv.exe)", false},
      {"two different missing paths", R"(C:\nonexistent\a\kerv.exe)",
       R"(C:\nonexistent\b\kerv.exe)", false},
  });
  // Two different unpaired surrogates are two different names, not two U+FFFD.
  EXPECT_FALSE(
      is_same_file(fs::path(std::wstring(L"C:\\x\xD800")), fs::path(std::wstring(L"C:\\x\xD801"))));
}

TEST(SameFileWindowsTest, FilesAndDirectoriesResolveByHandle) {
  // Under the current directory, so that a relative path reaches it (the temporary directory may
  // be on another drive); built from it, which the test must not change: other tests run alongside.
  ScratchDir scratch(fs::current_path());
  const fs::path dir = scratch.path() / "dir";
  fs::create_directories(dir / "sub");
  const fs::path file = dir / "kerv.exe";
  write_text(file, "kerv");
  const fs::path other = dir / "other.exe";
  write_text(other, "kerv");

  std::error_code error;
  const fs::path relative = fs::relative(file, error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_TRUE(relative.is_relative() && !relative.empty()) << relative;

  expect_rows({
      {"file through a dot-dot component", dir / "sub" / ".." / "kerv.exe", file, true},
      {"file, relative and absolute", relative, file, true},
      {"file with slashes through dot-dot", with_slashes(dir / "sub" / ".." / "kerv.exe"), file,
       true},
      {"directory and its dot-dot form", dir / "sub" / "..", dir, true},
      {"two different files", file, other, false},
      {"a file and its directory", file, dir, false},
      {"missing file beside an existing one", dir / "missing.exe", file, false},
      // Windows takes ".." off the path text before the file system sees it.
      {"missing parent of an existing name", dir / "nowhere" / ".." / "kerv.exe", file, true},
      {"empty path and an existing file", "", file, false},
  });
}

// Every absolute form that Windows accepts for a file names that file: the extended form, and a
// share of the file's drive in its plain and extended forms, where this system opens shares. (A
// share and the local path stay apart: Windows reports the share's own final path for it.)
TEST(SameFileWindowsTest, EveryAbsoluteFormOfAFileIsThatFile) {
  ScratchDir scratch;
  const fs::path file = fs::absolute(scratch.path() / "kerv.exe");
  write_text(file, "kerv");
  const fs::path other = fs::absolute(scratch.path() / "other.exe");
  write_text(other, "kerv");
  const std::wstring& plain = file.native();
  const fs::path extended = L"\\\\?\\" + plain;
  expect_rows({
      {"extended and as it is", extended, file, true},
      {"extended and with slashes", extended, with_slashes(file), true},
      {"extended, of another file", L"\\\\?\\" + other.native(), file, false},
  });
  // The administrative share of the file's drive: C:\x is \\localhost\C$\x.
  const std::wstring share = L"localhost\\" + plain.substr(0, 1) + L"$" + plain.substr(2);
  const fs::path unc = L"\\\\" + share;
  if (::GetFileAttributesW(unc.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this system opens no share " << unc << " (error " << ::GetLastError() << ")";
  }
  const fs::path extended_unc = L"\\\\?\\UNC\\" + share;
  expect_rows({
      {"share and extended share", unc, extended_unc, true},
      {"share with slashes and extended share", with_slashes(unc), extended_unc, true},
      {"share, of another file", unc.parent_path() / "other.exe", extended_unc, false},
  });
}

TEST(SameFileWindowsTest, FileHeldOpenWithoutSharingStillResolves) {
  ScratchDir scratch;
  const fs::path file = scratch.path() / "kerv.exe";
  write_text(file, "kerv");
  const base::UniqueHandle held(::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                              nullptr));
  ASSERT_TRUE(held) << "cannot hold the file: " << ::GetLastError();
  // Proof that the hold denies sharing: a plain open for reading is refused.
  const base::UniqueHandle refused(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_FALSE(refused);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  expect_rows({{"held file through dot-dot",
                scratch.path() / "." / ".." / scratch.path().filename() / "kerv.exe", file, true}});
}

// Made through the system's own calls: a host link, which Wine follows whatever it is asked, would
// not show how Windows resolves one.
TEST(SameFileWindowsTest, LinksAndJunctionsResolveToTheirTargets) {
  ScratchDir scratch;
  const fs::path dir = scratch.path() / "dir";
  fs::create_directories(dir);
  const fs::path file = dir / "kerv.exe";
  write_text(file, "kerv");
  const fs::path link = scratch.path() / "link.exe";
  const fs::path junction = scratch.path() / "junction";
  std::string skipped;
  for (const auto& [kind, at, target] : {std::tuple{LinkKind::file_link, link, file},
                                         std::tuple{LinkKind::junction, junction, dir}}) {
    if (const std::string reason = make_system_link(kind, at, target); !reason.empty()) {
      skipped += reason + "; ";
      continue;
    }
    if (kind == LinkKind::file_link) {
      expect_rows({{"file link and its target", link, file, true}});
    } else {
      expect_rows({
          {"file through a junction", junction / "kerv.exe", file, true},
          {"junction and its target directory", junction, dir, true},
      });
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace
}  // namespace handoff
