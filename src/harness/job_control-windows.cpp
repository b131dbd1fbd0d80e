#include "harness/job_control.h"

namespace harness::detail {

// Windows consoles have no job control: Ctrl-Z is an ordinary key (end of input at the start of a
// line) and nothing stops a program from the keyboard, so the harness is never stopped and neither
// are its runs. Both are empty; the running clock just never stands still.
bool job_control_available() noexcept { return false; }

void stop_groups(std::span<const int> /*groups*/) noexcept {}

void continue_groups(std::span<const int> /*groups*/) noexcept {}

}  // namespace harness::detail
