#pragma once

#include <system_error>

namespace base {

// The error the last failed system call left: errno on POSIX systems, GetLastError() on Windows,
// in the category whose messages describe it.
std::error_code last_system_error() noexcept;

// An errno value as an error code: in the system's category on POSIX systems, where errno is the
// system's own number, and in the generic one on Windows, where it is the C runtime's.
std::error_code errno_error(int value) noexcept;

}  // namespace base
