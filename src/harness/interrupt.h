#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

// Interrupt and job-control handling for the program entry: SIGINT, SIGTERM, SIGHUP and SIGTSTP
// are taken synchronously on a thread of their own instead of acting on the process at once.
namespace harness::detail {

// Blocks the watched signals in the calling thread, and so in every thread it starts afterwards;
// restores the previous mask on destruction.
class InterruptMask {
 public:
  InterruptMask();
  ~InterruptMask();
  InterruptMask(const InterruptMask&) = delete;
  InterruptMask& operator=(const InterruptMask&) = delete;

 private:
  sigset_t previous_;
};

// Waits for the watched signals (blocked by an InterruptMask) on its own thread. The first of
// SIGINT, SIGTERM and SIGHUP calls `on_interrupt`; later ones are absorbed, so that the clean-up
// the first one started is never cut short. SIGTSTP stops the process groups of the runs in flight
// and then this process, as the terminal meant; once continued, the groups continue too. Stops
// waiting on destruction. Throws std::system_error when its descriptors cannot be made.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void()> on_interrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  // The signal that interrupted the run, or 0.
  int interrupted_by() const noexcept { return interrupted_by_.load(); }

 private:
  void watch();

  std::function<void()> on_interrupt_;
  std::atomic<int> interrupted_by_{0};
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

// Ends the process by `signal` with its default action, as an uncaught signal would have, so
// that whoever started it (a shell loop above all) sees why it ended. Call with no other thread
// running.
[[noreturn]] void end_by_signal(int signal) noexcept;

}  // namespace harness::detail
