#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// The install path family's cases: a copy in a directory whose name a shell or a command line
// would take apart, and the kerv under check's own directory named another way. Whether a handoff
// is pending is the same-file rule's to say, asked in this process of the directory's kerv.exe and
// the running one.
namespace contract {

// How a case names its install directory.
enum class Named {
  copy_in,                      // {tmp}/NAME, holding a copy of the kerv under check
  own_with_dot_dot,             // {own}/../{own's name}
  own_with_dot,                 // {own}/.
  own_with_trailing_separator,  // {own} and a separator
  own_in_other_letter_case,     // {own} in upper case
  own_verbatim,                 // \\?\{own}
  own_with_forward_slashes,     // {own} with '/' for every '\'
  own_through_symbolic_link,    // {tmp}/link, a symbolic link to {own}
  own_through_junction,         // {tmp}/junction, a junction to {own}
  hard_link_elsewhere,          // {tmp}/linked, its kerv.exe a hard link to the running kerv.exe
};

struct InstallPathCase {
  std::string name;
  Named named = Named::copy_in;
  std::string dir_name{};  // the directory's name, for copy_in
  std::source_location where = std::source_location::current();
};

// The cases that only this system has, or only where it can make what they need (links,
// junctions).
std::vector<InstallPathCase> platform_install_path_cases();

}  // namespace contract
