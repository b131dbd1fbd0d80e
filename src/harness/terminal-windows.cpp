#include <windows.h>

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

// No signal ends a Windows process that writes to a pipe without a reader: the write fails with
// ERROR_NO_DATA or ERROR_BROKEN_PIPE, which the C runtime gives as EPIPE, so the report's own
// failure check sees it as it is.
void fail_writes_to_closed_pipes() noexcept {}

}  // namespace harness::detail
