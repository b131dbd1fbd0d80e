/*
 * Checks on every system how a fault is worded, which listener names pass, and that a wrong entry
 * at each spool component is refused. The last test pairs each component with each replacement: it
 * builds a Replaced, puts the wrong entry at its `at` path and lets expect_refused check the
 * error. Link kinds that cannot be made are skipped and reported.
 */
#include "kerv/spool/layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "kerv/spool/test_util.h"

// Listener names, and what the spool refuses where its own directories and files must be.
namespace kerv {
namespace {

using testing::LinkKind;
using testing::make_link;
using testing::Replaced;
using testing::SPOOL_COMPONENTS;
using testing::write_text;

TEST(LayoutTest, AFaultNamesItsPathAsUtf8) {
  const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
  const SpoolFault fault{std::filesystem::path(u8"d\u00e9j\u00e0") / "inbox", missing};
  // The separator is a wchar_t on Windows, hence the cast.
  const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
  // U+00E9 must come out as the bytes C3 A9, and U+00E0 as C3 A0, whatever the system's narrow
  // encoding.
  EXPECT_EQ(fault.message(), "d\xc3\xa9j\xc3\xa0" + separator + "inbox: " + missing.message());
}

TEST(LayoutTest, NamesAreOneSafePathComponent) {
  struct Row {
    std::string name;
    bool valid;
  };
  // 64 characters pass and 65 do not. The explicit length 3 keeps the NUL: without it the string
  // would end there and the row would test plain "a".
  const Row rows[] = {
      {"dup-bypass-test", true},
      {"A.b_c-9", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {".hidden", false},
      {"..", false},
      {"a/b", false},
      {"../x", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_valid_listener_name(row.name), row.valid);
  }
}

TEST(LayoutTest, ALinkOrAnEntryOfTheWrongTypeWhereTheSpoolMustBeIsRefused) {
  // How the component is replaced: by a link of a kind, or by the other type (a file where a
  // directory must be, and the reverse).
  const std::optional<LinkKind> kinds[] = {LinkKind::junction, LinkKind::directory_link,
                                           LinkKind::file_link, std::nullopt};
  // A set, so a reason that recurs for several components is printed once.
  std::set<std::string> not_made;
  for (const auto& kind : kinds) {
    for (const std::string component : SPOOL_COMPONENTS) {
      SCOPED_TRACE(component + (kind ? " as link kind " + std::to_string(static_cast<int>(*kind))
                                     : std::string(" as the other type")));
      Replaced replaced(component);
      if (!kind) {
        if (replaced.is_dir) {
          write_text(replaced.at, "");
        } else {
          std::filesystem::create_directory(replaced.at);
        }
        // The error names the type that was wanted, not the one found: a file in a directory's
        // place gives not_directory.
        replaced.expect_refused(replaced.is_dir ? FileError::not_directory
                                                : FileError::not_regular_file);
        continue;
      }
      const auto target = replaced.outside.path() / (*kind == LinkKind::file_link ? "file" : "dir");
      // POSIX systems have no junctions.
      if (const auto reason = make_link(*kind, replaced.at, target); !reason.empty()) {
        not_made.insert(reason);
        continue;
      }
      // The same error is expected whether or not the link's target has the type the component
      // needs.
      replaced.expect_refused(FileError::symbolic_link);
    }
  }
  for (const std::string& reason : not_made) std::cout << "not tested: " << reason << '\n';
}

}  // namespace
}  // namespace kerv
