#include "contract/library_cases.h"

namespace contract {

std::vector<SameFileCase> platform_same_file_cases() {
  return {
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
  };
}

}  // namespace contract
