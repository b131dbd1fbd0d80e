/*
 * Turns stop signals and SIGCHLD into input on a signalfd, so that one poll can wait for them
 * beside another descriptor. open() blocks the signals, ignores SIGPIPE and keeps the earlier
 * settings in State, whose destructor puts them back. wait_readable and write_until_stopped poll
 * the signalfd with the caller's descriptor and let check() drain it. The first stop signal read
 * is remembered for good, and from then on both return stopped.
 */
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/system_error.h"
#include "base/unique_handle.h"
#include "kerv/os/signal_channel.h"

namespace kerv {

struct SignalChannel::State {
  base::UniqueFd fd;
  // Set once previous_mask and previous_pipe hold real values; before that the destructor must not
  // install them.
  bool restore = false;
  sigset_t stop_set{};
  sigset_t previous_mask{};
  struct sigaction previous_pipe {};

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!restore) return;
    // Closed before the mask is lifted: a signal still pending then takes its ordinary action,
    // unless the previous mask blocked it.
    fd.reset();
    ::sigaction(SIGPIPE, &previous_pipe, nullptr);
    ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  }
};

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// A signal ignored from the start, as nohup does with SIGHUP, stays out of stop_set and so goes on
// being ignored.
bool inherited_as_ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// A negative value would make poll wait for ever, so a deadline already passed becomes 0: one look
// without waiting.
int poll_timeout(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
}

}  // namespace

// An ignored SIGCHLD is inherited through exec and makes the kernel reap children itself, which
// would lose their exit status.
void restore_default_child_signal() noexcept {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGCHLD, &fallback, nullptr);
}

std::optional<SignalChannel> SignalChannel::open(std::error_code& error) {
  auto state = std::make_unique<State>();
  sigemptyset(&state->stop_set);
  for (int signal : STOP_SIGNALS) {
    if (!inherited_as_ignored(signal)) sigaddset(&state->stop_set, signal);
  }
  sigset_t mask = state->stop_set;
  // SIGCHLD is only in the mask: it wakes a poll, but is_stop_signal denies it.
  sigaddset(&mask, SIGCHLD);

  if (::sigprocmask(SIG_BLOCK, &mask, &state->previous_mask) != 0) {
    error = base::errno_error(errno);
    return std::nullopt;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &state->previous_pipe);
  state->restore = true;
  // Made after blocking, since an unblocked signal would take its normal action instead of waiting
  // to be read. On failure, State's destructor undoes both changes.
  state->fd = base::UniqueFd{::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC)};
  if (!state->fd) {
    error = base::errno_error(errno);
    return std::nullopt;
  }
  return SignalChannel{std::move(state)};
}

SignalChannel::SignalChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The source is left without state: its destructor restores nothing, and its other methods that
// use state_ must not be called.
SignalChannel::SignalChannel(SignalChannel&& other) noexcept
    : state_(std::move(other.state_)), stop_signal_(other.stop_signal_) {}

SignalChannel::~SignalChannel() = default;

base::NativeHandle SignalChannel::stop_handle() const noexcept { return state_->fd.get(); }

bool SignalChannel::is_stop_signal(int signal) const noexcept {
  return signal > 0 && sigismember(&state_->stop_set, signal) == 1;
}

// Reads until the descriptor is empty, or poll would report it again at once. From a fresh
// channel, reading SIGCHLD, SIGTERM, SIGINT appends the last two to arrived and returns SIGTERM,
// as later calls do.
int SignalChannel::check(std::vector<int>* arrived) {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = ::read(state_->fd.get(), &info, sizeof info);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof info)) break;
    const auto signal = static_cast<int>(info.ssi_signo);
    if (!is_stop_signal(signal)) continue;
    if (stop_signal_ == 0) stop_signal_ = signal;
    if (arrived != nullptr) arrived->push_back(signal);
  }
  return stop_signal_;
}

// Blocked and ignored signals stay so across exec, so the new program would otherwise be deaf to
// stop signals. State is left unchanged.
void SignalChannel::restore_for_exec() const noexcept {
  ::sigaction(SIGPIPE, &state_->previous_pipe, nullptr);
  sigset_t mask = state_->previous_mask;
  for (int signal : STOP_SIGNALS) sigdelset(&mask, signal);
  sigdelset(&mask, SIGCHLD);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
}

WaitResult wait_readable(base::NativeHandle fd, SignalChannel& signals,
                         std::chrono::milliseconds timeout, std::error_code& error) {
  if (signals.stop_signal() != 0) return WaitResult::stopped;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {signals.stop_handle(), POLLIN, 0}};
    // Rounded up, so 0.4 ms left waits 1 ms instead of ending early. The fixed deadline keeps
    // interrupted polls from extending the wait.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(fds, 2, poll_timeout(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      error = base::errno_error(errno);
      return WaitResult::failed;
    }
    if (ready == 0) return WaitResult::timed_out;
    // A descriptor that is not open is reported once per poll, at once: it never becomes ready.
    if (((fds[0].revents | fds[1].revents) & POLLNVAL) != 0) {
      error = base::errno_error(EBADF);
      return WaitResult::failed;
    }
    // A SIGCHLD alone is drained here and falls through to ready, so ready does not prove that fd
    // has input.
    if ((fds[1].revents & POLLIN) != 0 && signals.check() != 0) return WaitResult::stopped;
    return WaitResult::ready;
  }
}

WriteResult write_until_stopped(base::NativeHandle fd, std::string_view text,
                                SignalChannel& signals, std::error_code& error) {
  while (!text.empty()) {
    if (signals.stop_signal() != 0) return WriteResult::stopped;
    pollfd fds[2] = {{fd, POLLOUT, 0}, {signals.stop_handle(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      error = base::errno_error(errno);
      return WriteResult::failed;
    }
    if ((fds[1].revents & POLLIN) != 0 && signals.check() != 0) return WriteResult::stopped;
    // Only the signalfd woke the poll, with no stop signal in it: wait again.
    if (fds[0].revents == 0) continue;
    // With room for at least one page signalled, a write of at most PIPE_BUF bytes completes at
    // once; an error state (POLLERR, POLLNVAL) shows as the write's own error.
    const ssize_t wrote = ::write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (wrote < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      error = base::errno_error(errno);
      return WriteResult::failed;
    }
    // 10000 bytes with a PIPE_BUF of 4096 go out as 4096, 4096 and 1808 if each write is complete;
    // a stop between them leaves the rest unsent.
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return WriteResult::written;
}

}  // namespace kerv
