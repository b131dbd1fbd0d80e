#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/testing/system.h"

namespace base::testing {

namespace {

// The state letter the kernel reports for pid (R, S, T, Z, ...), or '?' once it is gone.
char process_state(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string stat = text.str();
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return '?';
  return stat[name_end + 2];
}

}  // namespace

bool process_ends(std::int64_t pid) {
  // A zombie has ended: whether its new parent reaps it is not the test's concern.
  const auto running = [pid] {
    const char state = process_state(pid);
    return state != '?' && state != 'Z' && state != 'X';
  };
  for (int attempt = 0; attempt < 1000 && running(); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !running();
}

}  // namespace base::testing
