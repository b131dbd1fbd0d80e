/*
 * Checks what the fixtures do on Windows alone: the form of the built-in kerv path, the removal of
 * read-only files, and the access list of a new home. The last test reads the list back from the
 * directory and compares its entries with the SID that user_sid takes from the process token. If
 * the list does not read back as protected, keeps_security_descriptors repeats the experiment with
 * a list of its own, which tells a file system that stores none from a home created without one.
 */
#include <windows.h>

#include "support/fixtures.h"
// After windows.h, which it needs.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/text.h"

namespace support {
namespace {

namespace fs = std::filesystem;

// The current user's SID, as bytes.
std::string user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // The first query has no buffer and is expected to fail; it is made for the size it reports,
  // which the second query then fills.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  // The result is kept in a variable so that the token is closed on both outcomes.
  const bool got = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!got) return {};
  // The SID lies inside `buffer`, so its bytes are copied out before the buffer goes.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return std::string(static_cast<const char*>(sid), ::GetLengthSid(sid));
}

// Whether a protected access list set on a new directory in `parent` reads back as set.
bool keeps_security_descriptors(const fs::path& parent) {
  const fs::path probe = parent / "probe";
  // Created with default security, so a protected flag found later can only come from the list set
  // below.
  if (!::CreateDirectoryW(probe.c_str(), nullptr)) return false;
  PSECURITY_DESCRIPTOR set = nullptr;
  bool kept = false;
  // One entry giving everyone full access, so the probe can still be read and removed afterwards.
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                             &set, nullptr)) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // Will point into `set`, which therefore is freed only after the list has been applied.
    PACL acl = nullptr;
    ::GetSecurityDescriptorDacl(set, &present, &acl, &defaulted);
    if (::SetNamedSecurityInfoW(const_cast<wchar_t*>(probe.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS) {
      PSECURITY_DESCRIPTOR got = nullptr;
      if (::GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &got) == ERROR_SUCCESS) {
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        // Success of the calls is not enough: the flag itself must come back, as a file system may
        // accept a list without keeping it.
        kept = ::GetSecurityDescriptorControl(got, &control, &revision) &&
               (control & SE_DACL_PROTECTED) != 0;
        ::LocalFree(got);
      }
    }
    ::LocalFree(set);
  }
  ::RemoveDirectoryW(probe.c_str());
  return kept;
}

TEST(FixturesWindowsTest, CliExePathIsADrivePathWithBackslashes) {
  const std::string_view path = CLI_EXE_PATH;
  // Ends the test before the characters at 0 to 2 are read from a shorter text.
  ASSERT_GE(path.size(), 3U);
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
              path[2] == '\\')
      << path;
  EXPECT_EQ(path.find('/'), std::string_view::npos) << path;
  EXPECT_NE(path.back(), '\\');
  EXPECT_TRUE(path.ends_with("\\kerv.exe")) << path;
  EXPECT_TRUE(fs::is_regular_file(fs::path(base::to_utf16(path))));
}

// A read-only file inside does not keep the home from going.
TEST(FixturesWindowsTest, HomeIsUnderTheTemporaryDirectoryAndGoesWithReadOnlyFiles) {
  fs::path path;
  {
    const FixtureHome home = FixtureHome::create_or_fail();
    path = home.path();
    EXPECT_EQ(path.parent_path(), fs::weakly_canonical(fs::temp_directory_path()));
    fs::create_directories(home.path() / "a" / "b");
    const fs::path read_only = home.path() / "a" / "b" / "read-only";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // becomes read-only.
    std::ofstream(read_only) << "x";
    // Windows refuses to delete a file with this attribute, so the home can only go if remove_tree
    // clears it first.
    ASSERT_TRUE(::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(FixturesWindowsTest, HomeLetsInThisUserOnly) {
  const FixtureHome home = FixtureHome::create_or_fail();
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(home.path().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &acl, nullptr, &raw),
            static_cast<DWORD>(ERROR_SUCCESS));
  // `acl` points into this block, so the owner has to outlive the loop over the entries.
  const std::unique_ptr<void, decltype(&::LocalFree)> descriptor(raw, &::LocalFree);
  // A null list would mean full access for everyone, the opposite of what is expected.
  ASSERT_NE(acl, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(raw, &control, &revision));
  // Skips only when the probe loses its flag too. If the probe keeps it, the test goes on and
  // fails on the missing flag below.
  if ((control & SE_DACL_PROTECTED) == 0 && !keeps_security_descriptors(home.path())) {
    GTEST_SKIP() << "this file system keeps no security descriptor of its own for a directory "
                    "(Wine without extended attributes): the access list cannot be read back";
  }
  // Nothing inherited from the temporary directory, and every entry allows this user alone.
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  // With no entries the loop would check nothing and pass.
  EXPECT_GE(acl->AceCount, 1U);
  std::string sid = user_sid();
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, i, &ace));
    // The type decides the layout of an entry, so it is settled before the cast.
    ASSERT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored in place within the entry, starting at SidStart, so the address of that
    // member is the SID.
    EXPECT_TRUE(::EqualSid(&allowed->SidStart, sid.data()));
  }
}

}  // namespace
}  // namespace support
