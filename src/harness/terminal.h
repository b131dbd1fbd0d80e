#pragma once

namespace harness::detail {

// Whether the process's standard output is a terminal.
bool stdout_is_terminal() noexcept;

}  // namespace harness::detail
