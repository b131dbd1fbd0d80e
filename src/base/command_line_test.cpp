/*
 * Checks with tables of cases how single arguments are quoted, how a joined line looks and how a
 * line is split into words. The last test ends in a round trip: splitting a joined line has to
 * return the arguments it was made from.
 */
#include "base/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace base {
namespace {

TEST(QuoteWindowsArgument, EscapesOnlyWhatTheRuntimeWouldSplitOrEat) {
  // In the case of two backslashes before a quote, five are written: 2 * 2 + 1, the odd one
  // escaping the quote.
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

// What the C runtime makes of a command line, and of every line that windows_command_line joins.
TEST(SplitWindowsCommandLine, SplitsAsTheCRuntimeDoes) {
  // An empty line still gives one word, because the program's name is pushed even when nothing was
  // read. In a\\"b c" the two backslashes halve to one and the quote opens quoting, which gives
  // a\b c.
  const struct {
    std::wstring line;
    std::vector<std::wstring> words;
  } CASES[] = {
      {L"", {L""}},
      {L"kerv.exe", {L"kerv.exe"}},
      {L"\"C:\\Program Files\\kerv.exe\" a  b", {L"C:\\Program Files\\kerv.exe", L"a", L"b"}},
      {L"p \"\" \"a b\"\t\"c\"", {L"p", L"", L"a b", L"c"}},
      {L"p a\\\\b a\\\"b a\\\\\"b c\"", {L"p", L"a\\\\b", L"a\"b", L"a\\b c"}},
      {L"p \"a\"\"b\" \"x\"y\"\"", {L"p", L"a\"b", L"xy"}},
      {L"p trailing\\ \"end\\\\\" ", {L"p", L"trailing\\", L"end\\"}},
      {L"p \"unended quote", {L"p", L"unended quote"}},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(to_utf8(c.line));
    EXPECT_EQ(split_windows_command_line(c.line), c.words);
  }
  // The first word is split without escapes, so a plain path stands there and the quotes and
  // trailing backslashes come after it.
  const std::vector<std::string> args{
      "C:\\my dir\\kerv.exe",     "", "a b", "\"", "\\\"", "x\\", "two\\\\", "a\"\"b", "\t",
      "\xC3\xBC \xF0\x9F\x98\x80"};
  std::vector<std::wstring> wide;
  for (const std::string& arg : args) wide.push_back(to_utf16(arg));
  EXPECT_EQ(split_windows_command_line(to_utf16(windows_command_line(args))), wide);
}

}  // namespace
}  // namespace base
