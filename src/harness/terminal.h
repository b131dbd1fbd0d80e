#pragma once

namespace harness::detail {

// Whether the process's standard output is a terminal that shows colour. On Windows that is a
// console whose virtual-terminal processing is on; this turns it on, and says no when the console
// refuses. A pipe or a file is never one.
bool stdout_is_terminal() noexcept;

// Makes a write to a pipe whose reader has gone fail with an error instead of ending the process,
// so that a run whose report is cut off (`| head`) still cleans up and says why it failed. For the
// program entry only: it changes the process's signal dispositions where there are signals.
void fail_writes_to_closed_pipes() noexcept;

}  // namespace harness::detail
