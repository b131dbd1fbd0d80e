/*
 * Drives literal_path_equal and is_absolute_path through two tables of path texts, each row
 * carrying its syntax and the expected answer. As the syntax travels with the row and not from
 * NATIVE_PATH_SYNTAX, POSIX and Windows rules are both checked on whichever platform runs the
 * tests. The paths are only text: nothing is created or opened. A new case is one more row; the
 * loops below the tables need no change.
 */
#include "handoff/path_equality.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace handoff {
namespace {

// The views own nothing. The rows are filled from literals, which outlive the table; a view of a
// temporary std::string would dangle before the loop reads it.
struct EqualityRow {
  std::string_view a;
  std::string_view b;
  PathSyntax syntax;
  bool expected;
};

constexpr PathSyntax POSIX = PathSyntax::posix;
constexpr PathSyntax WINDOWS = PathSyntax::windows;

TEST(PathEqualityTest, ComparesComponentsLiterally) {
  using namespace std::string_view_literals;
  // Some rows mark a boundary. A leading "." counts, so "./path" differs from "path", yet
  // "././path" equals "./path" because the second dot is an inner one. The NUL row needs the sv
  // suffix: built from a plain literal, the view would end at the NUL, leaving "/a" on both sides
  // and making them equal. In the verbatim rows "." and "/" are ordinary name text, while doubled
  // and trailing backslashes still add nothing.
  const std::vector<EqualityRow> rows = {
      // POSIX syntax.
      {"/some/path/kerv.exe", "/some/path/kerv.exe", POSIX, true},
      {"/some//path/kerv.exe/", "/some/path/kerv.exe", POSIX, true},
      {"/some/./path", "/some/path", POSIX, true},
      {"/some/path/.", "/some/path", POSIX, true},
      {"some/path", "some//path///", POSIX, true},
      {"//", "/", POSIX, true},
      {"", "", POSIX, true},
      {"./path", "path", POSIX, false},
      {"./path", ".//path/", POSIX, true},
      {"././path", "./path", POSIX, true},
      {"./", ".", POSIX, true},
      {".", "", POSIX, false},
      {"/.", "/", POSIX, true},
      {".hidden", "hidden", POSIX, false},
      {"/a/../b", "/b", POSIX, false},
      {"/a/..", "/a/../", POSIX, true},
      {"/a", "a", POSIX, false},
      {"/a/b", "/a/bc", POSIX, false},
      {"/a", "/a/b", POSIX, false},
      {"/Some/Path", "/some/path", POSIX, false},
      {"/caf\xC3\xA9", "/cafe\xCC\x81", POSIX, false},
      {"a\\b", "a/b", POSIX, false},
      {"C:/x", "c:/x", POSIX, false},
      {"//server/share/x", "/server/share/x", POSIX, true},
      {"/a\0b"sv, "/a"sv, POSIX, false},
      // Windows syntax: separators, drives and shares.
      {R"(x\y)", "x/y", WINDOWS, true},
      {R"(C:\x\y)", "c:/x/y", WINDOWS, true},
      {"d:", "D:", WINDOWS, true},
      {R"(C:\x)", "C:x", WINDOWS, false},
      {R"(C:\x)", R"(D:\x)", WINDOWS, false},
      {R"(C:\Dir)", R"(C:\dir)", WINDOWS, false},
      {R"(C:\.\x\)", R"(C:\x)", WINDOWS, true},
      {R"(C:.\x)", "C:x", WINDOWS, false},
      {R"(C:.\x)", "C:./x", WINDOWS, true},
      {R"(C:\a\..\b)", R"(C:\b)", WINDOWS, false},
      {R"(.\x)", "x", WINDOWS, false},
      {R"(\\server\share\x)", "//server/share/x", WINDOWS, true},
      {R"(\\server\share)", R"(\\server\share\)", WINDOWS, true},
      {R"(\\Server\share\x)", R"(\\server\share\x)", WINDOWS, false},
      {R"(\\server\share\x)", R"(\server\share\x)", WINDOWS, false},
      {R"(\\server)", R"(\server)", WINDOWS, true},
      // Windows syntax: verbatim paths.
      {R"(\\?\c:\x)", R"(\\?\C:\x)", WINDOWS, true},
      {R"(\\?\C:\x)", R"(C:\x)", WINDOWS, false},
      {R"(\\?\C:\x\.\y)", R"(\\?\C:\x\y)", WINDOWS, false},
      {R"(\\?\C:\x\.\y)", R"(\\?\C:\x\.\y\)", WINDOWS, true},
      {R"(\\?\C:\x/y)", R"(\\?\C:\x\y)", WINDOWS, false},
      {R"(\\?\C:\x\\y\)", R"(\\?\C:\x\y)", WINDOWS, true},
      {R"(\\?\C:\x\..\y)", R"(\\?\C:\y)", WINDOWS, false},
      {R"(\\?\UNC\server\share\x)", R"(\\server\share\x)", WINDOWS, false},
      {R"(\\?\UNC\server\share\x)", R"(\\?\UNC\server\share\\x\)", WINDOWS, true},
      {R"(\\?\UNC\server\share\x)", R"(\\?\UNC\server\Share\x)", WINDOWS, false},
      {R"(\\?\volume\x)", R"(\\?\volume\x\)", WINDOWS, true},
      {R"(\\?\volume\x)", R"(\\?\other\x)", WINDOWS, false},
  };
  for (const EqualityRow& row : rows) {
    // EXPECT_EQ lets the loop go on after a failure, so the trace is what tells which row failed.
    // The views are copied into strings because they are joined with operator+.
    SCOPED_TRACE(std::string(row.syntax == WINDOWS ? "windows: " : "posix: ") + std::string(row.a) +
                 " vs " + std::string(row.b));
    EXPECT_EQ(literal_path_equal(row.a, row.b, row.syntax), row.expected);
    // Equality does not depend on which side is which.
    EXPECT_EQ(literal_path_equal(row.b, row.a, row.syntax), row.expected);
  }
}

// The Windows rows turn on what is left open: "C:x" depends on the current directory of drive C,
// and "\x" on the current drive, so neither is absolute. The same text can change sides with the
// syntax, as C:\x does, being a plain relative name under POSIX.
TEST(PathEqualityTest, AbsolutePathsNameOnePlaceWhateverTheCurrentDirectory) {
  const struct {
    std::string_view path;
    PathSyntax syntax;
    bool absolute;
  } rows[] = {
      {"/opt/qel", POSIX, true},
      {"//server/share", POSIX, true},
      {"opt/qel", POSIX, false},
      {"", POSIX, false},
      {R"(C:\x)", POSIX, false},
      {R"(C:\x)", WINDOWS, true},
      {"c:/x", WINDOWS, true},
      {R"(C:\)", WINDOWS, true},
      {"C:x", WINDOWS, false},
      {"C:", WINDOWS, false},
      {R"(\x)", WINDOWS, false},
      {"/x", WINDOWS, false},
      {"x", WINDOWS, false},
      {"", WINDOWS, false},
      {R"(\\server\share\x)", WINDOWS, true},
      {"//server/share", WINDOWS, true},
      {R"(\\?\C:\x)", WINDOWS, true},
      {R"(\\?\UNC\server\share\x)", WINDOWS, true},
      {R"(\\?\Volume{0}\x)", WINDOWS, true},
      {R"(\\.\pipe\x)", WINDOWS, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.syntax == WINDOWS ? "windows: " : "posix: ") +
                 std::string(row.path));
    // The syntax is passed from the row, so a Windows row is judged by Windows rules on a POSIX
    // system too.
    EXPECT_EQ(is_absolute_path(row.path, row.syntax), row.absolute);
  }
}

}  // namespace
}  // namespace handoff
