/*
 * Holds the command line splitter against the system's CommandLineToArgvW over a table of lines
 * with quotes, runs of backslashes, repeated blanks and non-ASCII text.
 */
#include <windows.h>
// CommandLineToArgvW; after windows.h, which it needs.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/text.h"

namespace base {
namespace {

// The system's own splitter, which the programs no longer load, gives the same words.
TEST(SplitWindowsCommandLine, AgreesWithTheSystem) {
  // Among the escapes, three backslashes before a quote stand for one backslash and a literal
  // quote, so the blank after b still splits: the words are a\"b and c. Two quotes within quotes
  // keep the quoting on, so "a""b c" is the single word a"b c.
  const std::vector<std::string> lines{"prog a \"b c\" d",
                                       "\"pr og\" a",
                                       "\"prog\"x y",
                                       "prog\"x y\" z",
                                       "\"a\\\"b\" c",
                                       "  prog a",
                                       "\"prog",
                                       "prog\ta\t\tb ",
                                       "prog \"\" \"\"",
                                       "prog a\\\\\\\"b c",
                                       "prog a\\b\\\\c a\\",
                                       "prog \"\\\\\"",
                                       "prog \"a\"\"b c\"",
                                       "prog \"x\"\"y\"\"z\"",
                                       "prog \"\"\"\"\"\"",
                                       "prog \"\"\" \"",
                                       "prog \"unended\\",
                                       "p \"\xC3\xBCn\xC3\xAF\" \xE6\xBC\xA2 a\"b\"c\\\\\"d\\\"e"};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    int count = 0;
    // The array and the strings it points to are one allocation, so a single LocalFree releases
    // both; the words are copied out before that happens.
    const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> words{
        ::CommandLineToArgvW(to_utf16(line).c_str(), &count), &::LocalFree};
    ASSERT_TRUE(words);
    std::vector<std::string> system;
    for (int i = 0; i < count; ++i) system.push_back(to_utf8(words.get()[i]));
    EXPECT_EQ(split_windows_command_line(line), system);
  }
}

}  // namespace
}  // namespace base
