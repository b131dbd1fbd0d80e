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

namespace harness::detail {

namespace {

sigset_t interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

constexpr int EXIT_ON_SECOND_INTERRUPT = 130;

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
  int interrupts = 0;
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    signalfd_siginfo info{};
    while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (++interrupts > 1) std::_Exit(EXIT_ON_SECOND_INTERRUPT);
      on_interrupt_();
    }
  }
}

}  // namespace harness::detail
