#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// The install path family's cases: a copy in a directory whose name a shell or a command line
// would take apart, and every case of the handoff library's same-file table that stands as an
// install folder beside a running copy of kerv. Whether a handoff is pending is the same-file
// rule's to say, asked in this process of the folder's kerv.exe and the running one. What the
// self-test's rows read of the cases and their messages.
namespace contract::install_path {

// A copy of the kerv under check in {tmp}/DIR_NAME, which the manifest names.
struct CopyCase {
  std::string name;
  std::string dir_name;
  std::source_location where = std::source_location::current();
};

// The cases that only this system has: names that only its file systems allow.
std::vector<CopyCase> platform_copy_cases();

// Every copy case, in the family's order.
const std::vector<CopyCase>& copy_cases();

// The copy case of that name ("contract::install_path::NAME"); a logic_error when there is none.
const CopyCase& copy_case(std::string_view name);

// The install path of a copy case as its message shows it: "<tmp>", the separator, its name,
// quoted with escapes.
std::string copy_shown(const CopyCase& c);

// What a case's folder is, as its message says it: a copy's own, or the first path's folder of
// the same-file case "contract::same_file::NAME", beside the running copy that its second path
// names (a logic_error when there is no such case).
inline constexpr std::string_view COPY_THERE = "a copy there";
std::string beside_running_copy(std::string_view name);

// The folder that the install path case built from same-file case NAME names, as its message
// shows it: quoted with escapes, the case's scratch directory as "<tmp>" ("<TMP>" in upper case,
// "<tmp relative>" relative to the current one).
std::string folder_shown(std::string_view name);

// The same-file cases NAME that the family builds as an absolute install folder whose kerv.exe is
// the running one by the rule (`same`: every other absolute name of the running copy's folder), or
// another file than it, where a handoff is pending.
std::vector<std::string> same_file_folder_cases(bool same);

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
inline constexpr std::string_view NOT_ABSOLUTE = "it is no absolute path";
inline constexpr std::string_view NO_KERV_THERE = "it holds no kerv.exe";
inline constexpr std::string_view KERV_IS_THE_RUNNING_ONE =
    "its kerv.exe is the running one by the same-file rule";

}  // namespace contract::install_path
