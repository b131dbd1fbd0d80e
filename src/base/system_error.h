#pragma once

#include <system_error>

namespace base {

// The error the last failed system call left: errno on POSIX systems, GetLastError() on Windows,
// in the category whose messages describe it.
std::error_code last_system_error() noexcept;

}  // namespace base
