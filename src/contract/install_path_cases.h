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

// Every case, in the family's order.
const std::vector<InstallPathCase>& install_path_cases();

// The case of that name ("contract::install_path::NAME"); a logic_error when there is none.
const InstallPathCase& install_path_case(std::string_view name);

// What a case's install directory is, as its message says it: "a copy there", "the running
// kerv's own directory, with '.'", ...
std::string_view what_it_is(Named named);

// The install path of a copy_in case as its message shows it: "<tmp>", the separator, its name,
// quoted with escapes.
std::string copy_in_shown(const InstallPathCase& c);

// What a case's message says of what its manifest names: installPath SHOWN (WHAT).
std::string install_path_named(std::string_view install_path_shown, std::string_view what);

// The message of a case where a handoff is pending, up to what the forwarded run did: what the
// manifest names, the same-file rule's verdict, and the run.
std::string pending_built(std::string_view named);

// The message of a case where no handoff is pending and `list` did not do what that wants: what
// the manifest names, `why` none is pending, and what it gave (see `described`).
std::string not_pending_failure(std::string_view named, std::string_view why,
                                std::string_view outcome);

// Why no handoff is pending.
inline constexpr std::string_view NO_KERV_THERE = "it holds no kerv.exe";
inline constexpr std::string_view KERV_IS_THE_RUNNING_ONE =
    "its kerv.exe is the running one by the same-file rule";

}  // namespace contract
