#include "base/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(QuoteWindowsArgument, EscapesOnlyWhatTheRuntimeWouldSplitOrEat) {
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
  EXPECT_EQ(windows_command_line({"C:\\kerv.exe", "send", "", "a b"}),
            "C:\\kerv.exe send \"\" \"a b\"");
  EXPECT_EQ(windows_command_line({}), "");
}

// As CommandLineToArgvW splits them (its answers under Wine, which the Windows test also asks it
// for): the program's name without escapes, then backslashes and quotes as the quoting above takes
// them, and a quote after a quote inside quotes one quote that ends the quoted part.
TEST(SplitWindowsCommandLine, SplitsAsTheSystemDoes) {
  const struct {
    std::string line;
    std::vector<std::string> words;
  } CASES[] = {
      {"prog a \"b c\" d", {"prog", "a", "b c", "d"}},
      {"\"pr og\" a", {"pr og", "a"}},
      {"\"prog\"x y", {"prog", "x", "y"}},
      {"prog\"x y\" z", {"prog\"x", "y z"}},
      {"\"a\\\"b\" c", {"a\\", "b c"}},
      {"  prog a", {"", "prog", "a"}},
      {"\"prog", {"prog"}},
      {"prog\ta\t\tb ", {"prog", "a", "b"}},
      {"prog \"\" \"\"", {"prog", "", ""}},
      {"prog a\\\\\\\"b c", {"prog", "a\\\"b", "c"}},
      {"prog a\\b\\\\c a\\", {"prog", "a\\b\\\\c", "a\\"}},
      {"prog \"\\\\\"", {"prog", "\\"}},
      {"prog \"a\"\"b c\"", {"prog", "a\"b", "c"}},
      {"prog \"x\"\"y\"\"z\"", {"prog", "x\"yz"}},
      {"prog \"\"\"\"\"\"", {"prog", "\"\""}},
      {"prog \"\"\" \"", {"prog", "\"", ""}},
      {"prog \"unended\\", {"prog", "unended\\"}},
      {"prog \"\u00fcn\u00ef c\u00f6d\u00e9\"", {"prog", "\u00fcn\u00ef c\u00f6d\u00e9"}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_windows_command_line(c.line), c.words);
  }
}

// What the quoting writes, the splitting gives back.
TEST(SplitWindowsCommandLine, TakesBackWhatTheQuotingWrites) {
  const std::vector<std::string> words{"C:\\my dir\\kerv.exe",
                                       "",
                                       "a b",
                                       "say \"hi\"",
                                       "\"",
                                       "a\\\\\"b",
                                       "dir\\",
                                       "my dir\\",
                                       "\t",
                                       "x"};
  EXPECT_EQ(split_windows_command_line(windows_command_line(words)), words);
}

}  // namespace
}  // namespace base
