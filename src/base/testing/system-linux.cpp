#include <chrono>
#include <string>
#include <thread>

#include "base/testing/process_state.h"
#include "base/testing/scratch.h"
#include "base/testing/system.h"

namespace base::testing {

char process_state(std::int64_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold anything, a ')' too: the state follows the last one.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return '?';
  return stat[name_end + 2];
}

bool process_running(std::int64_t pid) {
  const char state = process_state(pid);
  return state != '?' && state != 'Z' && state != 'X';
}

bool process_ends(std::int64_t pid) {
  // A zombie has ended: whether its new parent reaps it is not the test's concern.
  for (int attempt = 0; attempt < 1000 && process_running(pid); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !process_running(pid);
}

}  // namespace base::testing
