#include <windows.h>

#include "support/fixtures.h"
// After windows.h, which it needs.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "base/text.h"

namespace support {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// The current user's SID, as bytes.
std::string user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool got = ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!got) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  return std::string(static_cast<const char*>(sid), ::GetLengthSid(sid));
}

// Whether a protected access list set on a new directory in `parent` reads back as set.
bool keeps_security_descriptors(const fs::path& parent) {
  const fs::path probe = parent / "probe";
  if (!::CreateDirectoryW(probe.c_str(), nullptr)) return false;
  PSECURITY_DESCRIPTOR set = nullptr;
  bool kept = false;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                             &set, nullptr)) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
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
  ASSERT_GE(path.size(), 3U);
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
              path[2] == '\\')
      << path;
  EXPECT_EQ(path.find('/'), std::string_view::npos) << path;
  EXPECT_NE(path.back(), '\\');
  EXPECT_TRUE(path.ends_with("\\kerv.exe")) << path;
  EXPECT_TRUE(fs::is_regular_file(fs::path(base::to_utf16(path))));
}

TEST(FixturesWindowsTest, HomeIsANewDirectoryRemovedWithItsContents) {
  fs::path path;
  {
    const FixtureHome home = FixtureHome::create_or_fail();
    const FixtureHome other = FixtureHome::create_or_fail();
    path = home.path();
    EXPECT_NE(home.path(), other.path());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.parent_path(), fs::weakly_canonical(fs::temp_directory_path()));
    EXPECT_EQ(path.filename().string().rfind(".tmp", 0), 0U);
    std::ofstream(home.path() / "inside") << "x";
    fs::create_directories(home.path() / "a" / "b");
    const fs::path read_only = home.path() / "a" / "b" / "read-only";
    std::ofstream(read_only) << "x";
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
  const std::unique_ptr<void, decltype(&::LocalFree)> descriptor(raw, &::LocalFree);
  ASSERT_NE(acl, nullptr);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(raw, &control, &revision));
  if ((control & SE_DACL_PROTECTED) == 0 && !keeps_security_descriptors(home.path())) {
    GTEST_SKIP() << "this file system keeps no security descriptor of its own for a directory "
                    "(Wine without extended attributes): the access list cannot be read back";
  }
  // Nothing inherited from the temporary directory, and every entry allows this user alone.
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  EXPECT_GE(acl->AceCount, 1U);
  std::string sid = user_sid();
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(acl, i, &ace));
    ASSERT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_TRUE(::EqualSid(&allowed->SidStart, sid.data()));
  }
}

TEST(FixturesWindowsTest, SettingsAndManifestTextsForWindowsPaths) {
  const FixtureHome home = setup_home(std::nullopt);
  std::string exe(CLI_EXE_PATH);
  std::replace(exe.begin(), exe.end(), '\\', '/');
  EXPECT_EQ(read_file(home.path() / ".revuzar" / "settings.json"),
            R"({"env":{"KERV":")" + exe + R"(","LIVE":")" + exe + R"( live"},"hooks":{}})");

  const fs::path dir = home.path() / "install dir";
  const std::string manifest = manifest_pointing_to(dir);
  std::string doubled = base::to_utf8(dir.native());
  std::string expected_dir;
  for (char c : doubled) expected_dir += c == '\\' ? std::string("\\\\") : std::string(1, c);
  EXPECT_NE(manifest.find(R"("installPath":")" + expected_dir + '"'), std::string::npos)
      << manifest;
  const auto parsed = nlohmann::json::parse(manifest);
  EXPECT_EQ(parsed["plugins"]["qel@mirvox"][0]["installPath"].get<std::string>(),
            base::to_utf8(dir.native()));
}

TEST(FixturesWindowsTest, KervCommandAndCopyReplacingAnExistingCopy) {
  const FixtureHome home = setup_home(std::nullopt);
  const CliCommand command = kerv_command(home.path());
  const std::string home_text = base::to_utf8(home.path().native());
  ASSERT_EQ(command.settings().size(), 3U);
  EXPECT_EQ(command.settings()[0], std::make_pair(std::string("HOME"), home_text));
  EXPECT_EQ(command.settings()[1], std::make_pair(std::string("USERPROFILE"), home_text));
  EXPECT_EQ(command.settings()[2], std::make_pair(std::string("QEL_HOME"), home_text + "\\.qel"));

  const FixtureHome dir = FixtureHome::create_or_fail();
  std::ofstream(dir.path() / "kerv.exe") << "stale";
  const fs::path copy = copy_cli_to(dir.path());
  EXPECT_EQ(copy, dir.path() / "kerv.exe");
  EXPECT_TRUE(read_file(copy) == read_file(fs::path(base::to_utf16(CLI_EXE_PATH))));
}

}  // namespace
}  // namespace support
