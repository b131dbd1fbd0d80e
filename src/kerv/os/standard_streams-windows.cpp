#include <windows.h>

#include <algorithm>

#include "base/system_error.h"
#include "base/win32.h"
#include "kerv/os/standard_streams.h"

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

std::error_code write_all(NativeHandle out, std::string_view text) {
  while (!text.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 30));
    DWORD wrote = 0;
    if (!::WriteFile(base::as_handle(out), text.data(), chunk, &wrote, nullptr))
      return base::last_system_error();
    // A pipe in non-blocking mode takes nothing while it is full: wait for room.
    if (wrote == 0) ::Sleep(1);
    text.remove_prefix(wrote);
  }
  return {};
}

std::optional<std::size_t> read_some(NativeHandle in, char* buffer, std::size_t size,
                                     std::error_code& error) {
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  if (::ReadFile(base::as_handle(in), buffer, want, &got, nullptr)) return got;
  const DWORD code = ::GetLastError();
  // The writer of a pipe closed it: that is its end.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
  error = base::windows_error(code);
  return std::nullopt;
}

std::error_code check_readable(NativeHandle in) {
  if (!base::HandleTraits::is_valid(in))
    return std::make_error_code(std::errc::bad_file_descriptor);
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(base::as_handle(in));
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  // Reading a directory's handle fails with no word of why.
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (type == FILE_TYPE_DISK &&
      ::GetFileInformationByHandleEx(base::as_handle(in), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  // A handle open for writing only fails at its first read, before anything is placed.
  return {};
}

}  // namespace kerv
