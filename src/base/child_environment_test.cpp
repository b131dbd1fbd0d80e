/*
 * Checks on the process's real environment that settings land where they belong, and on fixed
 * strings that an entry matches by its whole name.
 */
#include "base/child_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace base {
namespace {

std::vector<std::string> entries_named(const std::vector<std::string>& entries,
                                       std::string_view name) {
  std::vector<std::string> named;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(named),
               [name](const std::string& entry) { return names_variable(entry, name); });
  return named;
}

TEST(ChildEnvironmentTest, SettingsReplaceInPlaceAndNewNamesComeLast) {
  const std::vector<std::string> own = own_environment();
  ASSERT_FALSE(own.empty());
  // The search for '=' starts at index 1 so that a Windows drive entry such as "=C:=C:\dir" gives
  // "=C:" and not an empty name.
  const std::string inherited = own.front().substr(0, own.front().find('=', 1));
  const auto child = child_environment(
      {{inherited, "replaced"}, {"HANDOFF_NEW", "a"}, {"HANDOFF_NEW", "b"}, {"HANDOFF_LAST", ""}});
  // Four settings add only two entries: the inherited name is replaced where it stands, and the
  // second HANDOFF_NEW overwrites the first.
  ASSERT_EQ(child.size(), own.size() + 2);
  EXPECT_EQ(child.front(), inherited + "=replaced");
  EXPECT_EQ(entries_named(child, inherited), std::vector<std::string>{inherited + "=replaced"});
  EXPECT_EQ(entries_named(child, "HANDOFF_NEW"), std::vector<std::string>{"HANDOFF_NEW=b"});
  EXPECT_EQ(child.back(), "HANDOFF_LAST=");
  EXPECT_EQ(child_environment({}), own);
}

TEST(ChildEnvironmentTest, AnEntryNamesOnlyItsOwnVariable) {
  EXPECT_TRUE(names_variable("PATH=/bin", "PATH"));
  EXPECT_TRUE(names_variable("PATH=", "PATH"));
  // "PATHS=/bin" begins with PATH, but the next character is not '='.
  EXPECT_FALSE(names_variable("PATHS=/bin", "PATH"));
  EXPECT_FALSE(names_variable("PAT=/bin", "PATH"));
  EXPECT_FALSE(names_variable("PATH", "PATH"));
}

}  // namespace
}  // namespace base
