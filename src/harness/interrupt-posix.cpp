#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "harness/interrupt.h"
#include "harness/job_control.h"

namespace harness::detail {

namespace {

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The terminal went away: the runs end and the fixtures go as for SIGTERM.
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTSTP);
  return set;
}

sigset_t only(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

// Ctrl-Z: the runs stop first, then this process, through the default action of the signal that
// the terminal sent (which the kernel discards in an orphaned process group: nobody could continue
// it there). Returns once the process is continued; the runs continue then.
void stop_with_the_runs() {
  const SuspendedRuns suspended;
  const sigset_t stop = only(SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

}  // namespace

InterruptMask::InterruptMask() {
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

InterruptMask::~InterruptMask() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
  const sigset_t set = interrupt_signals();
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot watch for interrupts");
  }
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) {
    const int error = errno;
    ::close(signal_fd_);
    throw std::system_error(error, std::generic_category(), "cannot watch for interrupts");
  }
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (...) {
    ::close(stop_fd_);
    ::close(signal_fd_);
    throw;
  }
}

InterruptWatcher::~InterruptWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
  ::close(signal_fd_);
}

void InterruptWatcher::watch() {
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    signalfd_siginfo info{};
    while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const auto signal = static_cast<int>(info.ssi_signo);
      if (signal == SIGTSTP) {
        stop_with_the_runs();
        continue;
      }
      int none = 0;
      if (interrupted_by_.compare_exchange_strong(none, signal)) on_interrupt_();
    }
  }
}

void end_by_signal(int signal) noexcept {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  const sigset_t set = only(signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // Only reached for a signal whose default action does not end a process.
  std::_Exit(128 + signal);
}

}  // namespace harness::detail
