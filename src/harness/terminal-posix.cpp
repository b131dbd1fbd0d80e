#include <unistd.h>

#include "harness/terminal.h"

namespace harness::detail {

bool stdout_is_terminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace harness::detail
