#include <gtest/gtest.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/text.h"
#include "handoff/handoff.h"
#include "kerv/handoff_target.h"
#include "kerv/test_util.h"

namespace kerv {
namespace {

using testing::ScratchDir;
using testing::write_text;

// dir written in the absolute forms that Windows accepts for it. A form that this system cannot
// open (a share of the local machine, under Wine) is left out, with the reason in skipped.
std::vector<std::pair<std::string, std::wstring>> absolute_forms(const std::filesystem::path& dir,
                                                                 std::string& skipped) {
  const std::wstring plain = std::filesystem::absolute(dir).native();
  std::wstring slashes = plain;
  for (wchar_t& c : slashes) {
    if (c == L'\\') c = L'/';
  }
  std::vector<std::pair<std::string, std::wstring>> forms = {
      {"as it is", plain},
      {"with a trailing separator", plain + L"\\"},
      {"with forward slashes", slashes},
      {"extended", L"\\\\?\\" + plain},
  };
  // The drive's administrative share on this machine: C:\x is \\localhost\C$\x.
  const std::wstring share = L"localhost\\" + plain.substr(0, 1) + L"$" + plain.substr(2);
  for (const auto& [label, form] : {std::pair{"a share", L"\\\\" + share},
                                    std::pair{"an extended share", L"\\\\?\\UNC\\" + share}}) {
    if (::GetFileAttributesW(form.c_str()) == INVALID_FILE_ATTRIBUTES) {
      skipped += std::string(skipped.empty() ? "" : "; ") + label + " (error " +
                 std::to_string(::GetLastError()) + ")";
    } else {
      forms.emplace_back(label, form);
    }
  }
  return forms;
}

// A manifest may name the install directory in any absolute form: the copy in it is found, and it
// is known for the running copy itself in any other form.
TEST(HandoffTargetWindowsTest, AnInstallPathInAnyAbsoluteFormNamesTheSameDirectory) {
  ScratchDir home;
  ScratchDir install;
  const auto copy = install.path() / "kerv.exe";
  write_text(copy, "a newer copy");
  const auto manifest = manifest_path(home.path());
  std::string skipped;
  for (const auto& [label, form] : absolute_forms(install.path(), skipped)) {
    SCOPED_TRACE(label + ": " + base::to_utf8(form));
    const nlohmann::json text = {
        {"plugins", {{"qel@mirvox", {{{"installPath", base::to_utf8(form)}}}}}}};
    write_text(manifest, text.dump());
    const auto target = find_pending_handoff(home.path(), home.path() / "elsewhere" / "kerv.exe");
    ASSERT_TRUE(target.has_value());
    EXPECT_TRUE(handoff::is_same_file(*target, copy)) << target->string();
    EXPECT_FALSE(find_pending_handoff(home.path(), copy).has_value());
  }
  if (!skipped.empty()) GTEST_SKIP() << "this system opens no " << skipped;
}

}  // namespace
}  // namespace kerv
