#include <windows.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "harness/interrupt.h"

namespace harness::detail {

namespace {

// What the console control handler shares with the watcher. The system calls the handler on a
// thread of its own, possibly while the process ends, so this is made once and never destroyed.
struct ControlState {
  std::mutex mutex;
  // The watcher's callback while one lives; guarded by `mutex`.
  std::function<void()>* on_interrupt = nullptr;
  // The first control event plus one (CTRL_C_EVENT is 0), or 0.
  std::atomic<int> cause{0};
};

ControlState& control_state() {
  static ControlState* const state = new ControlState;
  return *state;
}

bool ends_the_run(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      return true;
    default:
      return false;
  }
}

BOOL WINAPI on_control(DWORD event) {
  if (!ends_the_run(event)) return FALSE;
  ControlState& state = control_state();
  {
    const std::lock_guard lock(state.mutex);
    int none = 0;
    // Only the first event cancels; a repeat while the clean-up runs is absorbed here.
    if (state.cause.compare_exchange_strong(none, static_cast<int>(event) + 1) &&
        state.on_interrupt != nullptr) {
      (*state.on_interrupt)();
    }
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // For the closing of the console (and log-off and shut-down) the system ends the process as
  // soon as a handler returns, whatever it answers. Returning would cut the clean-up short, so this
  // thread waits until the main thread has reported and ended the process itself; the system's
  // own time limit for the handler (a few seconds) still bounds the wait.
  for (;;) ::Sleep(INFINITE);
}

}  // namespace

struct InterruptMask::State {};

InterruptMask::InterruptMask() : state_(std::make_unique<State>()) {
  // When this fails, Ctrl-C keeps its default action: the process ends at once, uncleaned but
  // no worse off than a program that never asked.
  ::SetConsoleCtrlHandler(on_control, TRUE);
}

InterruptMask::~InterruptMask() { ::SetConsoleCtrlHandler(on_control, FALSE); }

struct InterruptWatcher::State {
  std::function<void()> on_interrupt;
};

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt)
    : state_(std::make_unique<State>()) {
  state_->on_interrupt = std::move(on_interrupt);
  ControlState& control = control_state();
  const std::lock_guard lock(control.mutex);
  control.on_interrupt = &state_->on_interrupt;
  // An interrupt that came after the mask but before this watcher was held for it.
  if (control.cause.load() != 0) state_->on_interrupt();
}

InterruptWatcher::~InterruptWatcher() {
  ControlState& control = control_state();
  const std::lock_guard lock(control.mutex);
  control.on_interrupt = nullptr;
}

int InterruptWatcher::interrupted_by() const noexcept { return control_state().cause.load(); }

void end_interrupted(int /*cause*/) noexcept {
  // Every control event ends an unprepared console program with this status; STATUS_CONTROL_C_EXIT
  // is what a caller (cmd.exe above all) takes for "ended by Ctrl-C".
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace harness::detail
