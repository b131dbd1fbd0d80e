#pragma once

#include <csignal>
#include <functional>
#include <thread>

// Interrupt handling for the program entry: SIGINT and SIGTERM are taken synchronously on a thread
// of their own instead of ending the process.
namespace harness::detail {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts afterwards;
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

// Waits for SIGINT or SIGTERM (blocked by an InterruptMask) on its own thread: the first calls
// `on_interrupt`, a second ends the process at once with status 130. Stops waiting on destruction.
// Throws std::system_error when its descriptors cannot be made.
class InterruptWatcher {
 public:
  explicit InterruptWatcher(std::function<void()> on_interrupt);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  void watch();

  std::function<void()> on_interrupt_;
  int signal_fd_ = -1;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace harness::detail
