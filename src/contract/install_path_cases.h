#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// The install path family's cases: a copy in a directory whose name a shell or a command line
// would take apart, and every case of the handoff library's same-file table that stands as an
// install folder beside a running copy of kerv. Whether a handoff is pending is the same-file
// rule's to say, asked in this process of the folder's kerv.exe and the running one.
namespace contract::install_path {

// A copy of the kerv under check in {tmp}/DIR_NAME, which the manifest names.
struct CopyCase {
  std::string name;
  std::string dir_name;
  std::source_location where = std::source_location::current();
};

// The cases that only this system has: names that only its file systems allow.
std::vector<CopyCase> platform_copy_cases();

}  // namespace contract::install_path
