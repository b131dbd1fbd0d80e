#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "selftest/table.h"

// The texts that the rows of the forwarding and install path families expect, as the sound double
// and the faults' forms give them; the rows whose forms differ by system are in
// contract_rows_forwarding-posix.cpp and -windows.cpp.
namespace selftest {

// The failure of forwarding case NAME ("contract::forwarding::NAME"), the forwarded run parting
// from the copy's own by `how`.
std::string forwarding_failure(std::string_view name, std::string_view how);

// The failure of an install path case whose manifest names `install_path` (as the message shows
// it) with a copy there, the forwarded run parting from the copy's own by `how`.
std::string copy_failure(std::string_view install_path, std::string_view how);

// The same for the copy_in case NAME, whose install path the case's own name gives.
std::string copy_in_failure(std::string_view name, std::string_view how);

// The failure of an install path case that names the running kerv's own directory as
// `install_path` (as the message shows it), `what` it is, where the double forwards to itself.
std::string own_dir_failure(std::string_view install_path, std::string_view what);

// How a forwarded run parts from the copy's: by its exit code; by standard output or standard
// error (less the marker line), each as a message shows it (see `shown`).
std::string exits(int forwarded, int direct);
std::string writes_stdout(std::string_view forwarded, std::string_view direct);
std::string writes_stderr(std::string_view forwarded, std::string_view direct);

// A short text as a message shows it: in single quotes.
std::string shown(std::string_view text);

// The double's usage error for the arguments of forwarding case NAME after its command.
std::string usage_error_of(std::string_view name);

// The forwarding and install path cases, with the prefix of their family.
std::string forwarding_case(std::string_view name);
std::string install_path_case(std::string_view name);

// A forwarding case whose copy got the `count` arguments after its command that the double lists
// as `listed`, or that exited `forwarded` where the copy run directly exits otherwise: the check
// and its message.
Failures::value_type received(std::string_view name, std::string_view listed, std::size_t count);
Failures::value_type exited(std::string_view name, int forwarded);

// What the faults whose form is the system's own make fail on this system: the trampoline's line
// with the words as they are, or each in double quotes; the running program told by its path's
// text (beyond the '..' form, which every system's text tells apart).
Failures shell_line_failures();
Failures naive_quoting_failures();
Failures path_text_failures();
// The running program told by its path's text as it is: every other name of its own directory.
Failures exact_text_failures();

}  // namespace selftest
