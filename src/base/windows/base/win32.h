#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "base/native_handle.h"

// What Windows code shares: its error numbers as error codes, and its text as UTF-16.
namespace base {

// The category of Windows error numbers (GetLastError and the calls that return one): messages are
// the system's own text, and the common numbers compare equal to their std::errc conditions.
const std::error_category& windows_category() noexcept;

inline std::error_code windows_error(DWORD code) noexcept {
  return {static_cast<int>(code), windows_category()};
}

inline HANDLE as_handle(NativeHandle handle) noexcept { return static_cast<HANDLE>(handle); }

}  // namespace base
