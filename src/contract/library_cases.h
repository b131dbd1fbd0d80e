#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// The cases of the handoff library that only one system has (links, drive letters, verbatim
// paths), from library_cases-posix.cpp and library_cases-windows.cpp.
namespace contract {

// What the scratch directory of a same-file case holds besides kerv.exe and the folder sub/.
enum class Arrange {
  nothing,
  symlink_to_file,    // link.exe -> kerv.exe
  symlink_to_folder,  // linked -> sub/deeper
  hard_link,          // hard.exe, a second name of kerv.exe
  dangling_symlink,   // dangling.exe -> gone.exe
};

// is_same_file(a, b), asked both ways round. In a and b, "{dir}" stands for the case's scratch
// directory and "{rel}" for the same directory relative to the current one; a case without either
// touches no file.
struct SameFileCase {
  std::string name;
  std::string a;
  std::string b;
  bool expected = false;
  std::string_view rule;
  Arrange arrange = Arrange::nothing;
  std::source_location where = std::source_location::current();
};

// This system's own cases.
std::vector<SameFileCase> platform_same_file_cases();

}  // namespace contract
