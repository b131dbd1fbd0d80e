#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "harness/terminal.h"

namespace harness::detail {

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

// The tool runs get every signal back at its default when they start.
void prepare_standard_streams() noexcept { std::signal(SIGPIPE, SIG_IGN); }

void clear_write_error() noexcept { errno = 0; }

// A stream sets no error code of its own; errno holds the failed write's, if it was a file.
std::error_code write_error() noexcept {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace harness::detail
