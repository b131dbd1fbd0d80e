#include <cerrno>

#include "base/system_error.h"

namespace base {

std::error_code last_system_error() noexcept { return {errno, std::system_category()}; }

}  // namespace base
