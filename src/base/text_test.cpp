#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace base {
namespace {

constexpr std::string_view R = "\xEF\xBF\xBD";  // U+FFFD

std::string repeat_replacement(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += R;
  return out;
}

TEST(TextTest, ReplacesEachMaximalInvalidSubsequence) {
  struct Row {
    std::string_view name;
    std::string input;
    std::string expected;
  };
  // A byte that cannot continue the sequence starts anew, so E0 80 AF gives three replacements: E0
  // needs a second byte from A0 to BF. E2 82 is a correct start cut short and gives one. In the
  // last row, F1 80 80, E1 80 and C2 are each cut off by the byte after them, hence three before
  // b.
  const Row rows[] = {
      {"empty", "", ""},
      {"ascii", "plain text\n", "plain text\n"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"valid two, three, four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"lone continuation", "a\x80z", "a" + std::string(R) + "z"},
      {"two continuations", "\x80\xBF", repeat_replacement(2)},
      {"overlong two bytes", "\xC0\xAF", repeat_replacement(2)},
      {"overlong C1", "\xC1\xBF", repeat_replacement(2)},
      {"overlong three bytes", "\xE0\x80\xAF", repeat_replacement(3)},
      {"overlong four bytes", "\xF0\x80\x80\xAF", repeat_replacement(4)},
      {"surrogate", "\xED\xA0\x80", repeat_replacement(3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", repeat_replacement(4)},
      {"F5 lead", "\xF5\x80\x80\x80", repeat_replacement(4)},
      {"FE and FF", "\xFE\xFF", repeat_replacement(2)},
      {"truncated three at end", "ok\xE2\x82", "ok" + std::string(R)},
      {"truncated four at end", "\xF0\x9F\x98", std::string(R)},
      {"truncated before ascii", "\xE2\x82\x41", std::string(R) + "A"},
      {"truncated before new lead", "\xE2\xC3\xA9", std::string(R) + "\xC3\xA9"},
      // The example of the Unicode standard's recommended practice (Table 3-8).
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + repeat_replacement(3) + "b" + std::string(R) + "c" + repeat_replacement(2) + "d"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_lossy(row.input), row.expected);
  }
}

// UTF-16 is what Windows speaks; every valid text goes there and back unchanged, and what cannot
// be said in the other form becomes U+FFFD rather than being dropped or passed through.
TEST(TextTest, ConvertsBetweenUtf8AndUtf16) {
  struct Row {
    std::string_view name;
    std::string utf8;
    std::wstring utf16;
  };
  const Row rows[] = {
      {"empty", "", L""},
      {"ascii", "C:\\temp\\kerv.exe", L"C:\\temp\\kerv.exe"},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", {wchar_t{0xE9}, wchar_t{0x20AC}}},
      {"surrogate pair", "\xF0\x9F\x98\x80", {wchar_t{0xD83D}, wchar_t{0xDE00}}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {wchar_t{0xDBFF}, wchar_t{0xDFFF}}},
      {"nul kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_utf16(row.utf8), row.utf16);
    EXPECT_EQ(to_utf8(row.utf16), row.utf8);
    EXPECT_EQ(to_wtf8(row.utf16), row.utf8);
  }
  EXPECT_EQ(to_utf16("a\x80z"), (std::wstring{L'a', wchar_t{0xFFFD}, L'z'}));
  EXPECT_EQ(to_utf8(std::wstring{wchar_t{0xD800}, L'x'}), std::string(R) + "x");
  EXPECT_EQ(to_utf8(std::wstring{L'x', wchar_t{0xDC00}}), "x" + std::string(R));
}

// An unpaired surrogate keeps its unit through to_wtf8 and back, at either end, wherever it stands;
// only the three bytes of a surrogate's value are taken for one.
TEST(TextTest, UnpairedSurrogatesRoundTrip) {
  const std::wstring rows[] = {
      {wchar_t{0xD800}},
      {L'x', wchar_t{0xDFFF}},
      {wchar_t{0xDC00}, wchar_t{0xD800}},  // a low before a high is no pair
      {wchar_t{0xDBFF}, L'a', wchar_t{0xDE00}, wchar_t{0xD83D}, wchar_t{0xDE00}},
  };
  for (const std::wstring& units : rows) {
    const std::string text = to_wtf8(units);
    EXPECT_EQ(to_utf16(text), units);
    EXPECT_NE(decode_lossy(text), text) << "no valid UTF-8 holds an unpaired surrogate";
  }
  EXPECT_EQ(to_wtf8(std::wstring{wchar_t{0xD800}}), "\xED\xA0\x80");
  EXPECT_EQ(to_utf16("\xED\xC0\x80"),
            (std::wstring{wchar_t{0xFFFD}, wchar_t{0xFFFD}, wchar_t{0xFFFD}}));
}

}  // namespace
}  // namespace base
