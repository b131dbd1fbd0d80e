#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "base/system_error.h"
#include "base/unique_handle.h"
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

struct InterruptMask::State {
  sigset_t previous;
};

InterruptMask::InterruptMask() : state_(std::make_unique<State>()) {
  const sigset_t set = interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, &state_->previous);
}

InterruptMask::~InterruptMask() { pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr); }

struct InterruptWatcher::State {
  std::function<void()> on_interrupt;
  std::atomic<int> interrupted_by{0};
  base::UniqueFd signals;
  base::UniqueFd stop;
  std::thread thread;

  void watch();
};

InterruptWatcher::InterruptWatcher(std::function<void()> on_interrupt)
    : state_(std::make_unique<State>()) {
  state_->on_interrupt = std::move(on_interrupt);
  const sigset_t set = interrupt_signals();
  state_->signals.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!state_->signals) {
    throw std::system_error(base::last_system_error(), "cannot watch for interrupts");
  }
  state_->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state_->stop) {
    throw std::system_error(base::last_system_error(), "cannot watch for interrupts");
  }
  state_->thread = std::thread([state = state_.get()] { state->watch(); });
}

InterruptWatcher::~InterruptWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(state_->stop.get(), &one, sizeof one);
  state_->thread.join();
}

int InterruptWatcher::interrupted_by() const noexcept { return state_->interrupted_by.load(); }

void InterruptWatcher::State::watch() {
  for (;;) {
    pollfd fds[2] = {{signals.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    signalfd_siginfo info{};
    while (::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const auto signal = static_cast<int>(info.ssi_signo);
      if (signal == SIGTSTP) {
        stop_with_the_runs();
        continue;
      }
      int none = 0;
      if (interrupted_by.compare_exchange_strong(none, signal)) on_interrupt();
    }
  }
}

void end_interrupted(int signal) noexcept {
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
