#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/system_error.h"
#include "harness/terminal.h"

namespace harness::detail {

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

std::size_t stdout_columns() noexcept {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

// The tool runs get every signal back at its default when they start.
void prepare_standard_streams() noexcept { std::signal(SIGPIPE, SIG_IGN); }

void clear_write_error() noexcept { errno = 0; }

// A stream sets no error code of its own; errno holds the failed write's, if it was a file.
std::error_code write_error() noexcept { return base::errno_error(errno != 0 ? errno : EIO); }

}  // namespace harness::detail
