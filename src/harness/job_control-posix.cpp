#include <signal.h>

#include "harness/job_control.h"

namespace harness::detail {

// SIGSTOP rather than the terminal's SIGTSTP: a tool under check may not ignore or handle it.
bool job_control_available() noexcept { return true; }

void stop_groups(std::span<const int> groups) noexcept {
  for (const int group : groups) ::kill(-group, SIGSTOP);
}

void continue_groups(std::span<const int> groups) noexcept {
  for (const int group : groups) ::kill(-group, SIGCONT);
}

}  // namespace harness::detail
