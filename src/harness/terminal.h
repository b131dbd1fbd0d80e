#pragma once

#include <cstddef>
#include <system_error>

namespace harness::detail {

// Whether the process's standard output is a terminal that shows colour. On Windows that is a
// console whose virtual-terminal processing is on; this turns it on, and says no when the console
// refuses. A pipe or a file is never one.
bool stdout_is_terminal() noexcept;

// How many columns the terminal on standard output shows; 80 when it does not say.
std::size_t stdout_columns() noexcept;

// Makes the standard streams behave alike everywhere, for the program entry only: a write to a
// pipe whose reader has gone fails with an error instead of ending the process, so that a run
// whose report is cut off (`| head`) still cleans up and says why it failed (POSIX systems: SIGPIPE
// ignored; the tool runs get it back at its default); and a line ends in "\n" alone, as the report
// formats and their readers have it (Windows: binary mode instead of the C runtime's CR LF).
void prepare_standard_streams() noexcept;

// Forgets the error of an earlier failed write, before a write whose failure write_error() tells.
void clear_write_error() noexcept;

// Why the last write to a stream failed, from what the C runtime and the system left; EIO when
// neither says.
std::error_code write_error() noexcept;

}  // namespace harness::detail
