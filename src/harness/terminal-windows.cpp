#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>

#include "base/system_error.h"
#include "harness/terminal.h"

namespace harness::detail {

// The console keeps the mode after this program ends, as other programs that colour their output
// leave it: virtual-terminal processing only makes escape sequences act instead of showing.
bool stdout_is_terminal() noexcept {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // Fails for anything but a console: a pipe, a file, or no handle at all.
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetConsoleMode(out, &mode) == 0) {
    return false;
  }
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Consoles older than Windows 10 refuse the mode: they would print the escapes as text.
  return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t stdout_columns() noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) return 80;
  const auto columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 80;
}

// No signal ends a Windows process that writes to a pipe without a reader: the write just fails.
void prepare_standard_streams() noexcept {
  std::fflush(nullptr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

void clear_write_error() noexcept {
  errno = 0;
  ::SetLastError(ERROR_SUCCESS);
}

std::error_code write_error() noexcept {
  const DWORD system_error = ::GetLastError();
  // The C runtime knows ERROR_BROKEN_PIPE as EPIPE but gives the other ways of finding the reader
  // gone as EINVAL: ERROR_NO_DATA (its end is being closed) and ERROR_PIPE_NOT_CONNECTED (closed;
  // Wine's answer). All of them are a closed pipe.
  if ((errno == 0 || errno == EINVAL) &&
      (system_error == ERROR_NO_DATA || system_error == ERROR_BROKEN_PIPE ||
       system_error == ERROR_PIPE_NOT_CONNECTED)) {
    return std::make_error_code(std::errc::broken_pipe);
  }
  return base::errno_error(errno != 0 ? errno : EIO);
}

}  // namespace harness::detail
