/*
 * Puts errno values in the system category; last_system_error must run before another call
 * overwrites errno.
 */
#include <cerrno>

#include "base/system_error.h"

namespace base {

std::error_code errno_error(int value) noexcept { return {value, std::system_category()}; }

std::error_code last_system_error() noexcept { return errno_error(errno); }

}  // namespace base
