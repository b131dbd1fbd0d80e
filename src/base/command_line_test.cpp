/*
 * Compares quoted arguments and joined command lines with the exact text expected, character by
 * character.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(QuoteWindowsArgument, EscapesOnlyWhatTheRuntimeWouldSplitOrEat) {
  // Backslashes before a quote follow 2n + 1: in the a\\"b case two become five, four standing for
  // the pair and one escaping the quote. Before the closing quote they are only doubled, so the
  // one ending "C:\my dir\" becomes two.
  const struct {
    std::string argument;
    std::string quoted;
  } CASES[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      // Backslashes not before a quote stay as they are, quoted or not.
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"end\\", "end\\"},
      {"ünï cödé", "\"ünï cödé\""},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted);
  }
}

TEST(WindowsCommandLine, JoinsQuotedArgumentsBySpaces) {
  // The empty argument must appear as a pair of quotes, or the program would receive one argument
  // fewer.
  EXPECT_EQ(windows_command_line({"C:\\kerv.exe", "send", "", "a b"}),
            "C:\\kerv.exe send \"\" \"a b\"");
  EXPECT_EQ(windows_command_line({}), "");
}

}  // namespace
}  // namespace base
