#include <windows.h>

#include "kerv/standard_streams.h"

namespace kerv {

void occupy_closed_standard_streams() noexcept {
  for (const DWORD slot : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(slot);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    // GetFileType knows console handles of every Windows version; for a value that names nothing
    // it fails with ERROR_INVALID_HANDLE.
    ::SetLastError(ERROR_SUCCESS);
    if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE) {
      ::SetStdHandle(slot, nullptr);
    }
  }
}

base::NativeHandle standard_input_handle() noexcept {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  return input == INVALID_HANDLE_VALUE ? base::NO_NATIVE_HANDLE : input;
}
base::NativeHandle standard_output_handle() noexcept { return ::GetStdHandle(STD_OUTPUT_HANDLE); }
base::NativeHandle standard_error_handle() noexcept { return ::GetStdHandle(STD_ERROR_HANDLE); }

}  // namespace kerv
