#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <string>

#include "base/system_error.h"
#include "base/unique_handle.h"
#include "base/win32.h"
#include "kerv/os/signal_channel.h"

namespace kerv {

// How long a stopped write is given to give up once its I/O was cancelled.
constexpr DWORD CANCEL_BOUND_MS = 1000;
// The most written by one call, as POSIX writes at most PIPE_BUF bytes at a time: lines of writers
// that share the pipe stay whole.
constexpr std::size_t WRITE_PIECE = 4096;

struct SignalChannel::State {
  base::UniqueHandle stop;  // manual reset; set by the handler, never reset
  base::UniqueHandle done;  // manual reset; set when the channel is released
  std::mutex arrived_mutex;
  std::vector<int> arrived;  // taken by check()
};

namespace {

// The open channel, if any. The handler runs on a thread of its own, so the channel is only
// released once no handler uses it.
std::mutex channel_mutex;
SignalChannel::State* open_channel = nullptr;

int signal_of(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    default:  // close, log-off, shut-down
      return SIGTERM;
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  const std::lock_guard lock{channel_mutex};
  if (open_channel == nullptr) return FALSE;  // the default: the process ends
  {
    const std::lock_guard arrived_lock{open_channel->arrived_mutex};
    open_channel->arrived.push_back(signal_of(event));
  }
  ::SetEvent(open_channel->stop.get());
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    // The process ends when this returns: not before the clean-up is done.
    ::WaitForSingleObject(open_channel->done.get(),
                          static_cast<DWORD>(CLOSE_CLEAN_UP_BOUND.count()));
  }
  return TRUE;
}

DWORD wait_milliseconds(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // INFINITE is one more than the longest finite wait.
  return static_cast<DWORD>(
      std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INFINITE - 1));
}

// One write on a thread of its own: a synchronous write to a pipe that is never read blocks for
// ever, and only another thread can cancel it.
struct WriteJob {
  HANDLE handle = nullptr;
  std::string text;
  std::error_code error;
  std::atomic<bool> abandoned{false};
  base::UniqueHandle finished{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

DWORD WINAPI run_write_job(void* parameter) {
  // The thread owns its share of the job from here on.
  const std::unique_ptr<std::shared_ptr<WriteJob>> owned{
      static_cast<std::shared_ptr<WriteJob>*>(parameter)};
  const std::shared_ptr<WriteJob> job = *owned;
  std::string_view text = job->text;
  while (!text.empty() && !job->abandoned) {
    DWORD wrote = 0;
    const auto piece = static_cast<DWORD>(std::min(text.size(), WRITE_PIECE));
    if (!::WriteFile(job->handle, text.data(), piece, &wrote, nullptr)) {
      job->error = base::last_system_error();
      break;
    }
    // A pipe that its launcher left in no-wait mode takes nothing while it is full.
    if (wrote == 0) ::Sleep(1);
    text.remove_prefix(wrote);
  }
  ::SetEvent(job->finished.get());
  return 0;
}

}  // namespace

void restore_default_child_signal() noexcept {}

std::optional<SignalChannel> SignalChannel::open(std::error_code& error) {
  auto state = std::make_unique<State>();
  state->stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  state->done.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state->stop || !state->done) {
    error = base::last_system_error();
    return std::nullopt;
  }
  {
    const std::lock_guard lock{channel_mutex};
    if (open_channel != nullptr) {
      error = std::make_error_code(std::errc::device_or_resource_busy);
      return std::nullopt;
    }
    open_channel = state.get();
  }
  if (!::SetConsoleCtrlHandler(on_console_event, TRUE)) {
    error = base::last_system_error();
    const std::lock_guard lock{channel_mutex};
    open_channel = nullptr;
    return std::nullopt;
  }
  return SignalChannel{std::move(state)};
}

SignalChannel::SignalChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}

SignalChannel::SignalChannel(SignalChannel&& other) noexcept
    : state_(std::move(other.state_)), stop_signal_(other.stop_signal_) {}

SignalChannel::~SignalChannel() {
  if (!state_) return;
  // First let a waiting close handler go (it holds the lock meanwhile), then take the channel away.
  ::SetEvent(state_->done.get());
  {
    const std::lock_guard lock{channel_mutex};
    open_channel = nullptr;
  }
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
}

base::NativeHandle SignalChannel::stop_handle() const noexcept { return state_->stop.get(); }

bool SignalChannel::is_stop_signal(int signal) const noexcept {
  return signal == SIGINT || signal == SIGBREAK || signal == SIGTERM;
}

int SignalChannel::check(std::vector<int>* arrived) {
  std::vector<int> taken;
  {
    const std::lock_guard lock{state_->arrived_mutex};
    taken.swap(state_->arrived);
  }
  for (const int signal : taken) {
    if (stop_signal_ == 0) stop_signal_ = signal;
    if (arrived != nullptr) arrived->push_back(signal);
  }
  return stop_signal_;
}

void SignalChannel::restore_for_exec() const noexcept {}

WaitResult wait_readable(base::NativeHandle handle, SignalChannel& signals,
                         std::chrono::milliseconds timeout, std::error_code& error) {
  if (signals.stop_signal() != 0) return WaitResult::stopped;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The stop event first: when both are set, the stop wins, as it does on POSIX systems.
  const HANDLE handles[2] = {base::as_handle(signals.stop_handle()), base::as_handle(handle)};
  for (;;) {
    const DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, wait_milliseconds(deadline));
    if (result == WAIT_FAILED) {
      error = base::last_system_error();
      return WaitResult::failed;
    }
    if (result == WAIT_OBJECT_0 && signals.check() != 0) return WaitResult::stopped;
    if (result == WAIT_TIMEOUT) {
      if (std::chrono::steady_clock::now() >= deadline) return WaitResult::timed_out;
      continue;  // a wait longer than one call can make
    }
    return WaitResult::ready;
  }
}

WriteResult write_until_stopped(base::NativeHandle handle, std::string_view text,
                                SignalChannel& signals, std::error_code& error) {
  if (text.empty()) return WriteResult::written;
  if (signals.stop_signal() != 0) return WriteResult::stopped;
  auto job = std::make_shared<WriteJob>();
  job->handle = base::as_handle(handle);
  job->text = text;
  if (!job->finished) {
    error = base::last_system_error();
    return WriteResult::failed;
  }
  auto parameter = std::make_unique<std::shared_ptr<WriteJob>>(job);
  const base::UniqueHandle thread{
      ::CreateThread(nullptr, 0, run_write_job, parameter.get(), 0, nullptr)};
  if (!thread) {
    error = base::last_system_error();
    return WriteResult::failed;
  }
  static_cast<void>(parameter.release());  // the thread's now
  const HANDLE handles[2] = {base::as_handle(signals.stop_handle()), job->finished.get()};
  const DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (result == WAIT_OBJECT_0 + 1) {
    if (job->error) {
      error = job->error;
      return WriteResult::failed;
    }
    return WriteResult::written;
  }
  if (result == WAIT_FAILED) error = base::last_system_error();
  // Stopped (or the wait failed): the write is cancelled, retried until it is seen pending. A
  // write that will not end is left to the process's end; the job is the thread's to release.
  job->abandoned = true;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds{CANCEL_BOUND_MS};
  while (::WaitForSingleObject(job->finished.get(), 0) != WAIT_OBJECT_0 &&
         std::chrono::steady_clock::now() < give_up) {
    ::CancelSynchronousIo(thread.get());
    ::WaitForSingleObject(job->finished.get(), 10);
  }
  if (result == WAIT_FAILED) return WriteResult::failed;
  signals.check();
  return WriteResult::stopped;
}

}  // namespace kerv
