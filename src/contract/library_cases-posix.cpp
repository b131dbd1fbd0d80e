/*
 * Lists the same-file cases that rest on POSIX path rules and on links the test can make itself.
 * The records are plain data: make_same_file_cases appends them to the shared table, and
 * run_same_file_case builds what each arranges before it compares the two paths.
 */
#include "contract/library_cases.h"

namespace contract::library {

std::vector<SameFileCase> platform_same_file_cases() {
  // The linked folder shows why '..' cannot be cancelled as text. linked points to sub/deeper, so
  // linked/.. is sub, and the path ends at sub/kerv.exe; striking out "linked/.." would give the
  // scratch's own kerv.exe and a wrong match.
  return {
      {.name = "contract::same_file::symlink_and_its_target",
       .a = "{dir}/link.exe",
       .b = "{dir}/kerv.exe",
       .expected = true,
       .rule = "a path through a symbolic link resolves to its target",
       .arrange = Arrange::symlink_to_file},
      {.name = "contract::same_file::path_through_a_linked_folder",
       .a = "{dir}/linked/../kerv.exe",
       .b = "{dir}/kerv.exe",
       .expected = false,
       .rule = "'..' is resolved after the link before it: into sub/, whose kerv.exe is another "
               "file",
       .arrange = Arrange::symlink_to_folder},
      {.name = "contract::same_file::folder_through_a_symbolic_link",
       .a = "{dir}/up/kerv.exe",
       .b = "{dir}/kerv.exe",
       .expected = true,
       .rule = "a folder named through a symbolic link to it resolves to it",
       .arrange = Arrange::symlink_to_itself},
      {.name = "contract::same_file::dangling_link_and_missing_file",
       .a = "{dir}/dangling.exe",
       .b = "{dir}/gone.exe",
       .expected = false,
       .rule = "a link to nothing cannot be resolved",
       .arrange = Arrange::dangling_symlink},
      {.name = "contract::same_file::backslash_is_a_name_character",
       .a = "/nonexistent\\kerv.exe",
       .b = "/nonexistent/kerv.exe",
       .expected = false,
       .rule = "on POSIX systems only '/' separates components"},
      {.name = "contract::same_file::letter_case_tells_folders_apart",
       .a = "{dir}/Sub/kerv.exe",
       .b = "{dir}/sub/kerv.exe",
       .expected = false,
       .rule = "where names differ in letter case alone, they are two files",
       .arrange = Arrange::letter_case_twins},
  };
}

}  // namespace contract::library
