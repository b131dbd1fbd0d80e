#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "base/child_environment.h"
#include "base/text.h"

namespace base {
namespace {

// The entries of a block, in its order.
std::vector<std::wstring> block_entries(const std::wstring& block) {
  std::vector<std::wstring> entries;
  for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
    const std::size_t end = block.find(L'\0', at);
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

TEST(ChildEnvironmentWindowsTest, NamesMatchInAnyLetterCase) {
  EXPECT_TRUE(names_variable("Path=C:\\bin", "PATH"));
  EXPECT_TRUE(names_variable("=C:=C:\\dir", "=c:"));
  const auto child =
      child_environment({{"pAtH", "replaced"}, {"HANDOFF_NEW", "a"}, {"handoff_new", "b"}});
  std::vector<std::string> path;
  std::vector<std::string> added;
  for (const std::string& entry : child) {
    if (names_variable(entry, "PATH")) path.push_back(entry);
    if (names_variable(entry, "HANDOFF_NEW")) added.push_back(entry);
  }
  EXPECT_EQ(path, std::vector<std::string>{"pAtH=replaced"});
  EXPECT_EQ(added, std::vector<std::string>{"handoff_new=b"});
}

TEST(ChildEnvironmentWindowsTest, TheBlockIsSortedWithoutRegardToCase) {
  // Windows keeps a block sorted by upper-case name; the program started gets it so. (Wine adds
  // its own names to a started program's block, so the order is checked on this side.)
  const std::wstring block =
      environment_block(child_environment({{"zz_handoff_last", "1"}, {"Aa_handoff_first", "2"}}));
  ASSERT_GE(block.size(), 2U);
  EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0'));
  std::vector<std::wstring> names;
  for (const std::wstring& entry : block_entries(block)) {
    if (entry.empty() || entry[0] == L'=') continue;
    std::wstring name = entry.substr(0, entry.find(L'='));
    for (wchar_t& c : name) c = static_cast<wchar_t>(std::towupper(c));
    names.push_back(name);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), L"ZZ_HANDOFF_LAST"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), L"AA_HANDOFF_FIRST"), names.end());
  EXPECT_EQ(environment_block({}), std::wstring(2, L'\0'));
}

// A value holding an unpaired surrogate reaches a child unit for unit: a trampoline that hands on
// its environment loses nothing of it.
TEST(ChildEnvironmentWindowsTest, KeepsUnpairedSurrogates) {
  const std::wstring value{wchar_t{0xD800}, L'x', wchar_t{0xDFFF}};
  ASSERT_TRUE(::SetEnvironmentVariableW(L"HANDOFF_SURROGATE_TEST", value.c_str()));
  const std::vector<std::string> entries = own_environment();
  ::SetEnvironmentVariableW(L"HANDOFF_SURROGATE_TEST", nullptr);
  const auto found = std::find_if(entries.begin(), entries.end(), [](const std::string& entry) {
    return names_variable(entry, "HANDOFF_SURROGATE_TEST");
  });
  ASSERT_NE(found, entries.end());
  EXPECT_EQ(to_utf16(*found), L"HANDOFF_SURROGATE_TEST=" + value);
  const std::wstring block = environment_block({*found});
  EXPECT_EQ(block_entries(block), std::vector<std::wstring>{L"HANDOFF_SURROGATE_TEST=" + value});
}

}  // namespace
}  // namespace base
