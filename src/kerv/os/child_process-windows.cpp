#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "base/job.h"
#include "base/unique_handle.h"
#include "base/win32.h"
#include "kerv/os/child_process.h"

namespace kerv {

struct ChildProcess::State {
  base::UniqueHandle process;
  base::UniqueHandle job;  // kills what is left in it when closed, however this process ends
};

namespace {

// How long a released child is given to end once its job was terminated.
constexpr DWORD RELEASE_BOUND_MS = 5000;

// program started on this process's standard handles (and no other handle), in a job of its
// own that kills it when its last handle closes; running once assigned to the job.
std::optional<ChildProcess::State> start_sharing_streams(
    const std::filesystem::path& program, const std::vector<std::string>& args,
    const std::vector<std::string>& environment, std::error_code& error) {
  // The standard handles are passed as inheritable copies, so that the originals' flags (which
  // other threads' children would see) stay as they are. A slot without a handle stays empty.
  std::array<base::UniqueHandle, 3> copies;
  std::array<HANDLE, 3> standard{};
  const DWORD names[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < standard.size(); ++i) {
    const HANDLE original = ::GetStdHandle(names[i]);
    HANDLE copy = nullptr;
    if (original != nullptr && original != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
      copies[i].reset(copy);
    }
    standard[i] = copies[i].get();
  }
  auto started = base::start_in_job(program, args, environment, standard, 0, error);
  if (!started) return std::nullopt;
  return ChildProcess::State{std::move(started->process), std::move(started->job)};
}

// The target of replace_process, for the console handler of the process it replaces.
std::atomic<HANDLE> forwarded_target{nullptr};

// The target shares this process's console and gets its control events too. Ctrl-C and
// Ctrl-Break are left to it; on a close, log-off or shut-down this process is held until the
// target ended (bounded), so that its job does not kill it in the middle of its clean-up.
BOOL WINAPI leave_to_target(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    if (const HANDLE target = forwarded_target.load(); target != nullptr) {
      ::WaitForSingleObject(target, static_cast<DWORD>(CLOSE_CLEAN_UP_BOUND.count()));
    }
  }
  return TRUE;
}

}  // namespace

std::error_code replace_process(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& environment) {
  std::error_code error;
  auto target = start_sharing_streams(program, args, environment, error);
  if (!target) return error;
  forwarded_target = target->process.get();
  ::SetConsoleCtrlHandler(leave_to_target, TRUE);
  DWORD code = static_cast<DWORD>(EXIT_CODE_CHILD_FAILED);
  if (::WaitForSingleObject(target->process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(target->process.get(), &code)) {
    code = static_cast<DWORD>(EXIT_CODE_CHILD_FAILED);
  }
  // As after an exec, nothing of this process runs any more: the target's code is the run's.
  ::ExitProcess(code);
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

std::optional<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& environment,
                                                const SignalChannel&, std::error_code& error) {
  auto started = start_sharing_streams(program, args, environment, error);
  if (!started) return std::nullopt;
  return ChildProcess{std::make_unique<State>(std::move(*started))};
}

ChildProcess::~ChildProcess() {
  if (!state_ || !state_->process) return;
  ::TerminateJobObject(state_->job.get(), static_cast<UINT>(EXIT_CODE_CHILD_FAILED));
  ::WaitForSingleObject(state_->process.get(), RELEASE_BOUND_MS);
}

ChildExit ChildProcess::wait_forwarding(SignalChannel& signals) {
  using Clock = std::chrono::steady_clock;
  ChildExit result;
  std::optional<Clock::time_point> kill_at;
  bool killed = false;
  // The child got the stop itself: it shares this process's console and process group.
  const auto stop_seen = [&] {
    result.stop_passed_on = true;
    if (!kill_at) kill_at = Clock::now() + STOP_GRACE;
  };
  if (signals.stop_signal() != 0) stop_seen();
  for (;;) {
    const HANDLE handles[2] = {state_->process.get(), base::as_handle(signals.stop_handle())};
    // The stop event stays set once a stop came: from then on only the child and the grace.
    const DWORD count = kill_at ? 1 : 2;
    DWORD timeout = INFINITE;
    if (kill_at && !killed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*kill_at - Clock::now());
      timeout = static_cast<DWORD>(
          std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INFINITE - 1));
    }
    const DWORD done = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
    if (done == WAIT_OBJECT_0) {
      DWORD code = static_cast<DWORD>(EXIT_CODE_CHILD_FAILED);
      ::GetExitCodeProcess(state_->process.get(), &code);
      state_->process.reset();
      result.code = killed ? exit_code_for_signal(signals.stop_signal()) : static_cast<int>(code);
      return result;
    }
    if (done == WAIT_OBJECT_0 + 1) {
      signals.check();
      stop_seen();
    } else if (done == WAIT_TIMEOUT) {
      if (!killed && kill_at && Clock::now() >= *kill_at) {
        ::TerminateJobObject(state_->job.get(),
                             static_cast<UINT>(exit_code_for_signal(signals.stop_signal())));
        killed = true;
      }
    } else {
      state_->process.reset();  // not ours to wait for any more
      result.code = EXIT_CODE_CHILD_FAILED;
      return result;
    }
  }
}

}  // namespace kerv
