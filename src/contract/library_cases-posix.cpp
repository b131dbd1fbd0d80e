#include "contract/library_cases.h"

namespace contract {

std::vector<SameFileCase> platform_same_file_cases() {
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
       .rule = "'..' is resolved after the link before it, into sub/, where no kerv.exe is",
       .arrange = Arrange::symlink_to_folder},
      {.name = "contract::same_file::hard_links_are_two_files",
       .a = "{dir}/hard.exe",
       .b = "{dir}/kerv.exe",
       .expected = false,
       .rule = "identity rests on the canonical path, not on device and file numbers",
       .arrange = Arrange::hard_link},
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
  };
}

}  // namespace contract
