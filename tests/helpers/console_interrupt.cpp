// Windows only: takes Ctrl-C as the check program does, with the harness's console control
// handling, and sends it to its own console twice, the second time while the first one's clean-up
// runs. Prints what the handling saw, then ends as the program does after an interrupt. Started
// with a console of its own, since Ctrl-C reaches a program only through its console.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "harness/interrupt.h"

namespace {

// Straight to the handle: the C runtime's text mode would turn the line end into CR LF.
void say(const std::string& line) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
}

}  // namespace

int main() {
  using namespace std::chrono_literals;
  const harness::detail::InterruptMask mask;
  std::atomic<int> calls{0};
  const harness::detail::InterruptWatcher watcher([&calls] {
    ++calls;
    // The clean-up takes a while: a repeat that comes meanwhile must not start another.
    std::this_thread::sleep_for(200ms);
  });
  if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0) {
    say("cannot send Ctrl-C: error " + std::to_string(::GetLastError()) + "\n");
    return 2;
  }
  for (int i = 0; i < 500 && calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  // Long enough for the repeat to arrive and be absorbed.
  std::this_thread::sleep_for(500ms);
  say("calls=" + std::to_string(calls.load()) +
      " cause=" + std::to_string(watcher.interrupted_by()) + "\n");
  harness::detail::end_interrupted(watcher.interrupted_by());
}
