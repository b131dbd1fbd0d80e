/*
 * Lists the same-file cases for Windows: drive letters, verbatim paths, both separators, letter
 * case, and folders reached through links. The fixed cases come first; a link case follows only
 * after a trial shows that this system makes that kind of link. Building the list can therefore
 * touch the file system, before a single case has run.
 */
#include <filesystem>
#include <system_error>

#include "base/links.h"
#include "contract/library_cases.h"
#include "support/fixtures.h"

namespace contract::library {

namespace {

// Whether this system makes a link of that kind, tried once in a directory of its own: Windows
// makes junctions for every user and symbolic links for some, Wine makes neither.
bool makes(base::LinkKind kind) {
  std::error_code error;
  auto scratch = support::TempDir::create(error);
  // Without a scratch directory the answer is no, so the link's case is left out of the table
  // instead of the table failing to build.
  if (!scratch) return false;
  // make_system_link returns the reason for a failure, so an empty text means the link was made.
  // The trial link points to the folder that holds it, the same shape that the two link cases
  // arrange.
  return base::make_system_link(kind, scratch->path() / "link", scratch->path()).empty();
}

}  // namespace

std::vector<SameFileCase> platform_same_file_cases() {
  // The first four cases name no scratch form and are judged on missing paths. The others need a
  // real kerv.exe, since only resolution can show that, say, KERV.EXE and kerv.exe are one file.
  std::vector<SameFileCase> cases{
      {.name = "contract::same_file::drive_letter_in_either_case",
       .a = "c:\\nonexistent\\kerv.exe",
       .b = "C:\\nonexistent\\kerv.exe",
       .expected = true,
       .rule = "a drive letter compares without regard to case"},
      {.name = "contract::same_file::backslash_and_slash",
       .a = "C:\\nonexistent\\kerv.exe",
       .b = "C:/nonexistent/kerv.exe",
       .expected = true,
       .rule = "'\\' and '/' both separate components"},
      {.name = "contract::same_file::verbatim_is_not_the_drive_literally",
       .a = "\\\\?\\C:\\nonexistent\\kerv.exe",
       .b = "C:\\nonexistent\\kerv.exe",
       .expected = false,
       .rule = "a drive prefix never equals the verbatim form of the same drive, and nothing "
               "there resolves"},
      {.name = "contract::same_file::verbatim_keeps_its_dot",
       .a = "\\\\?\\C:\\nonexistent\\.\\kerv.exe",
       .b = "\\\\?\\C:\\nonexistent\\kerv.exe",
       .expected = false,
       .rule = "in a verbatim path '.' is a component wherever it stands"},
      {.name = "contract::same_file::verbatim_and_plain_of_one_file",
       .a = "\\\\?\\{dir}\\kerv.exe",
       .b = "{dir}\\kerv.exe",
       .expected = true,
       .rule = "both resolve to the one final path name the system reports"},
      {.name = "contract::same_file::letter_case_of_one_file",
       .a = "{dir}\\KERV.EXE",
       .b = "{dir}\\kerv.exe",
       .expected = true,
       .rule = "where the file system ignores letter case, both resolve to one canonical path"},
      {.name = "contract::same_file::folder_in_other_letter_case",
       .a = "{DIR}\\kerv.exe",
       .b = "{dir}\\kerv.exe",
       .expected = true,
       .rule = "where the file system ignores letter case, a folder in upper case is the folder"},
      {.name = "contract::same_file::folder_with_forward_slashes",
       .a = "{dir/}/kerv.exe",
       .b = "{dir}\\kerv.exe",
       .expected = true,
       .rule = "'/' separates components as '\\' does"},
  };
  // Listed only where the system makes them, so that none passes without being built.
  if (makes(base::LinkKind::junction)) {
    // The trial's link is not reused: arrange_scratch makes a new junction in the case's own
    // scratch directory.
    cases.push_back({.name = "contract::same_file::folder_through_a_junction",
                     .a = "{dir}\\junction\\kerv.exe",
                     .b = "{dir}\\kerv.exe",
                     .expected = true,
                     .rule = "a folder named through a junction to it resolves to it",
                     .arrange = Arrange::junction_to_itself});
  }
  if (makes(base::LinkKind::directory_link)) {
    // Tried apart from the junction, as a system may make one kind and not the other. Name and
    // arrangement match the POSIX case.
    cases.push_back({.name = "contract::same_file::folder_through_a_symbolic_link",
                     .a = "{dir}\\up\\kerv.exe",
                     .b = "{dir}\\kerv.exe",
                     .expected = true,
                     .rule = "a folder named through a symbolic link to it resolves to it",
                     .arrange = Arrange::symlink_to_itself});
  }
  return cases;
}

}  // namespace contract::library
