#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/testing/scratch.h"
#include "base/text.h"
#include "handoff/handoff.h"
#include "kerv/handoff/target.h"

namespace kerv {
namespace {

using base::testing::ScratchDir;
using base::testing::write_text;

// One absolute form of an install directory, and the running copy in it written in another form
// of the same kind: Windows names a file reached through a share by the share's path, never by the
// local one, so a share and a local path do not name one file for it.
struct Form {
  std::string label;
  std::wstring install_dir;
  std::filesystem::path running;
};

// dir written in the absolute forms that Windows accepts for it. The share forms are left out where
// this system opens no share (Wine without one), with the reason in skipped.
std::vector<Form> absolute_forms(const std::filesystem::path& dir, std::string& skipped) {
  const std::wstring plain = std::filesystem::absolute(dir).native();
  std::wstring slashes = plain;
  for (wchar_t& c : slashes) {
    if (c == L'\\') c = L'/';
  }
  const std::filesystem::path copy = plain + L"\\kerv.exe";
  std::vector<Form> forms = {
      {"as it is", plain, L"\\\\?\\" + copy.native()},
      {"with a trailing separator", plain + L"\\", copy},
      {"with forward slashes", slashes, copy},
      {"extended", L"\\\\?\\" + plain, copy},
  };
  // The drive's administrative share on this machine: C:\x is \\localhost\C$\x.
  const std::wstring share = L"localhost\\" + plain.substr(0, 1) + L"$" + plain.substr(2);
  const std::wstring unc = L"\\\\" + share;
  const std::wstring extended_unc = L"\\\\?\\UNC\\" + share;
  if (::GetFileAttributesW(unc.c_str()) == INVALID_FILE_ATTRIBUTES) {
    skipped = "share " + base::to_utf8(unc) + " (error " + std::to_string(::GetLastError()) + ")";
    return forms;
  }
  forms.push_back({"a share", unc, extended_unc + L"\\kerv.exe"});
  forms.push_back({"an extended share", extended_unc, unc + L"\\kerv.exe"});
  return forms;
}

// A manifest may name the install directory in any absolute form: the copy in it is found, and it
// is known for the running copy itself when that is named otherwise.
TEST(HandoffTargetWindowsTest, AnInstallPathInAnyAbsoluteFormNamesTheSameDirectory) {
  ScratchDir home;
  ScratchDir install;
  const auto copy = install.path() / "kerv.exe";
  write_text(copy, "a newer copy");
  const auto manifest = manifest_path(home.path());
  std::string skipped;
  for (const auto& form : absolute_forms(install.path(), skipped)) {
    SCOPED_TRACE(form.label + ": " + base::to_utf8(form.install_dir));
    const nlohmann::json text = {
        {"plugins", {{"qel@mirvox", {{{"installPath", base::to_utf8(form.install_dir)}}}}}}};
    write_text(manifest, text.dump());
    const auto target = find_pending_handoff(home.path(), home.path() / "elsewhere" / "kerv.exe");
    ASSERT_TRUE(target.has_value());
    EXPECT_TRUE(handoff::is_same_file(*target, form.running)) << target->string();
    EXPECT_FALSE(find_pending_handoff(home.path(), form.running).has_value());
  }
  if (!skipped.empty()) GTEST_SKIP() << "this system opens no " << skipped;
}

}  // namespace
}  // namespace kerv
