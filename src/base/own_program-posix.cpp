/*
 * Gives a POSIX program its arguments and process id.
 */
#include <unistd.h>

#include <algorithm>

#include "base/own_program.h"

namespace base {

std::vector<std::string> program_arguments(int argc, char** argv) {
  // With argc 0 the range is empty, where argv + 1 would overrun it.
  return {argv + std::min(argc, 1), argv + argc};
}

std::int64_t current_process_id() noexcept { return ::getpid(); }

}  // namespace base
