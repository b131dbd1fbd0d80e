/*
 * Gives Windows error codes a category of their own, which supplies the system's message text and
 * maps common codes to portable conditions. Through that mapping callers can compare an error with
 * std::errc values without knowing Windows codes. Values of the C runtime's errno stay apart in
 * the generic category, because the same number means something else there.
 */
#include <windows.h>

#include <string>

#include "base/system_error.h"
#include "base/text.h"
#include "base/win32.h"

namespace base {

namespace {

class WindowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int code) const override {
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the function store a buffer of its own in this pointer,
    // which is why the pointer's address is passed cast to a string. The buffer is released with
    // LocalFree once the text is copied.
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message;
    if (length != 0 && text != nullptr) message = to_utf8(std::wstring_view(text, length));
    if (text != nullptr) ::LocalFree(text);
    // The system's texts end in a full stop and a line break; messages here follow a colon.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    // Reached when the system has no text for the code, or one that trimming left empty. The cast
    // prints the code as unsigned, so -1 shows as 4294967295.
    if (message.empty()) message = "Windows error " + std::to_string(static_cast<DWORD>(code));
    return message;
  }

  // Comparing an error code with a std::errc value calls this: ERROR_PATH_NOT_FOUND equals
  // no_such_file_or_directory, as ERROR_FILE_NOT_FOUND does. Several codes may share a condition,
  // so the original code is still needed to tell them apart.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_PRIVILEGE_NOT_HELD:
        return std::errc::permission_denied;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return std::errc::invalid_argument;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      // Windows reports a closed pipe differently depending on the state of its other end; callers
      // see one condition.
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA:
      case ERROR_PIPE_NOT_CONNECTED:
        return std::errc::broken_pipe;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_BUSY:
        return std::errc::device_or_resource_busy;
      case ERROR_OPERATION_ABORTED:
        return std::errc::operation_canceled;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_CANT_RESOLVE_FILENAME:
        return std::errc::too_many_symbolic_link_levels;
      case ERROR_NOT_SUPPORTED:
      case ERROR_CALL_NOT_IMPLEMENTED:
        return std::errc::not_supported;
      case ERROR_BAD_EXE_FORMAT:
        return std::errc::executable_format_error;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_INVALID_HANDLE:
        return std::errc::bad_file_descriptor;
      case ERROR_TIMEOUT:
      case WAIT_TIMEOUT:
        return std::errc::timed_out;
      default:
        // An unmapped code stays in this category, so it equals no std::errc value.
        return {code, *this};
    }
  }
};

}  // namespace

// Categories are compared by address, so every code must refer to this one instance.
const std::error_category& windows_category() noexcept {
  static const WindowsCategory category;
  return category;
}

std::error_code last_system_error() noexcept { return windows_error(::GetLastError()); }

std::error_code errno_error(int value) noexcept { return {value, std::generic_category()}; }

}  // namespace base
