#include <unistd.h>

#include <csignal>

#include "harness/terminal.h"

namespace harness::detail {

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

// The tool runs get every signal back at its default when they start.
void fail_writes_to_closed_pipes() noexcept { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace harness::detail
