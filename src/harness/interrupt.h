#pragma once

#include <functional>
#include <memory>

// Interrupt handling for the program entry. On POSIX systems SIGINT, SIGTERM, SIGHUP and SIGTSTP
// are taken synchronously on a thread of their own instead of acting on the process at once; on
// Windows a console control handler takes Ctrl-C, Ctrl-Break and the closing of the console (and
// the log-off and shut-down that also end console programs).
namespace harness::detail {

// From construction on, an interrupt no longer ends the process at once: it waits for an
// InterruptWatcher to take it (POSIX systems block the signals in the calling thread, and so in
// every thread it starts afterwards). Restores the previous handling on destruction. Construct it
// before any thread starts.
class InterruptMask {
 public:
  InterruptMask();
  ~InterruptMask();
  InterruptMask(const InterruptMask&) = delete;
  InterruptMask& operator=(const InterruptMask&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Takes the interrupts that an InterruptMask holds back. The first one calls `on_interrupt` (at
// once if one came before the watcher); later ones are absorbed, so that the clean-up the first one
// started is never cut short. On POSIX systems SIGTSTP stops the process groups of the runs in
// flight and then this process, as the terminal meant; once continued, the groups continue too.
// Stops watching on destruction. Throws std::system_error when it cannot watch.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void()> on_interrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  // What interrupted the run, in the platform's own numbering (a signal; a console control event
  // plus one), or 0 when nothing did.
  int interrupted_by() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ends the process as the interrupt `cause` (from interrupted_by) would have ended it had it not
// been taken, so that whoever started it (a shell loop above all) sees why it ended: on POSIX
// systems by the signal's default action, on Windows with STATUS_CONTROL_C_EXIT, the status that a
// console program's default control handling gives. Call with no other thread running.
[[noreturn]] void end_interrupted(int cause) noexcept;

}  // namespace harness::detail
