#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/child_environment.h"
#include "base/job.h"
#include "base/path_text.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "base/win32.h"
#include "support/run_policy.h"
#include "support/run_process.h"
#include "support/stream_sink.h"

namespace support::detail {

namespace {

using Clock = std::chrono::steady_clock;
using base::UniqueHandle;

constexpr DWORD READ_CHUNK = DWORD{1} << 16;

// The exit codes that say an exception ended the program, with the names Windows gives them; any
// other code of the error severity (0xC...) is one too, but Ctrl-C's, which is a console's end of
// a program and no crash.
struct NamedStatus {
  DWORD code;
  std::string_view name;
};
constexpr NamedStatus EXCEPTIONS[] = {
    {0x80000003, "STATUS_BREAKPOINT"},
    {0xC0000005, "STATUS_ACCESS_VIOLATION"},
    {0xC0000006, "STATUS_IN_PAGE_ERROR"},
    {0xC000001D, "STATUS_ILLEGAL_INSTRUCTION"},
    {0xC000008C, "STATUS_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008E, "STATUS_FLOAT_DIVIDE_BY_ZERO"},
    {0xC0000094, "STATUS_INTEGER_DIVIDE_BY_ZERO"},
    {0xC0000096, "STATUS_PRIVILEGED_INSTRUCTION"},
    {0xC00000FD, "STATUS_STACK_OVERFLOW"},
    {0xC0000374, "STATUS_HEAP_CORRUPTION"},
    {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN"},
};

bool is_exception_code(DWORD code) {
  if (code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) return false;
  return (code & 0xC0000000U) == 0xC0000000U ||
         std::any_of(std::begin(EXCEPTIONS), std::end(EXCEPTIONS),
                     [code](const NamedStatus& status) { return status.code == code; });
}
// How long an ended job's processes are waited for: 5 s in steps of 10 ms.
constexpr int JOB_END_POLLS = 500;
constexpr DWORD JOB_END_POLL_MS = 10;

// One output stream read by overlapped reads on the server end of a named pipe: the event fires
// when a read completes. Pending reads are cancelled and waited for before the buffer goes.
class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { close(); }

  // Makes the pipe; `client` gets the writing end, inheritable, for the child.
  std::error_code open(UniqueHandle& client) {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name =
        L"\\\\.\\pipe\\handoff-checks-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
        std::to_wstring(++counter) + L"-" + std::to_wstring(::GetTickCount64());
    pipe_.reset(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        READ_CHUNK, 0, nullptr));
    if (!pipe_) return base::last_system_error();
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    client.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!client) return base::last_system_error();
    event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) return base::last_system_error();
    buffer_.resize(READ_CHUNK);
    return {};
  }

  bool is_open() const noexcept { return static_cast<bool>(pipe_); }
  HANDLE event() const noexcept { return event_.get(); }

  // Issues reads until one is pending; what completes at once goes to `sink`. Closes the stream
  // at end of file or on a read error (the stream then ends with what it gave so far).
  void read_on(StreamSink& sink) {
    while (pipe_) {
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      DWORD got = 0;
      if (::ReadFile(pipe_.get(), buffer_.data(), READ_CHUNK, &got, &overlapped_)) {
        sink.append(std::string_view(buffer_.data(), got));
        continue;
      }
      if (::GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
        return;
      }
      pipe_.reset();  // ERROR_BROKEN_PIPE: every writer has closed it
    }
  }

  // The pending read has completed (its event fired): takes its bytes and reads on.
  void complete(StreamSink& sink) {
    DWORD got = 0;
    pending_ = false;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE)) {
      pipe_.reset();
      return;
    }
    sink.append(std::string_view(buffer_.data(), got));
    read_on(sink);
  }

  // Takes what the pipe holds at this moment without waiting for more, then closes it: the bytes
  // of a read that completed unseen, and what is still in the pipe. Everything the program wrote
  // before it exited is there or read already, however late this reader came; bounded by what is
  // there now, so a holder that keeps writing cannot keep it reading. Whether the stream had ended
  // (no writer left).
  bool take_held_and_close(StreamSink& sink) {
    if (pending_) {
      ::CancelIoEx(pipe_.get(), &overlapped_);
      DWORD got = 0;
      pending_ = false;
      if (::GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE)) {
        sink.append(std::string_view(buffer_.data(), got));
      } else if (::GetLastError() == ERROR_BROKEN_PIPE) {
        pipe_.reset();
        return true;
      }
    }
    DWORD held = 0;
    if (!::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &held, nullptr)) held = 0;
    while (held > 0) {
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      DWORD got = 0;
      const BOOL done =
          ::ReadFile(pipe_.get(), buffer_.data(), std::min(held, READ_CHUNK), &got, &overlapped_);
      // The bytes are there: a read the system queues completes at once.
      if (!done && (::GetLastError() != ERROR_IO_PENDING ||
                    !::GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE))) {
        break;
      }
      sink.append(std::string_view(buffer_.data(), got));
      held -= std::min(held, got);
    }
    // With no writer left and nothing in it, a pipe reports itself broken.
    const bool ended = !::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, nullptr, nullptr) &&
                       ::GetLastError() == ERROR_BROKEN_PIPE;
    pipe_.reset();
    return ended;
  }

  void close() noexcept {
    if (pending_) {
      ::CancelIoEx(pipe_.get(), &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
      pending_ = false;
    }
    pipe_.reset();
  }

 private:
  UniqueHandle pipe_;
  UniqueHandle event_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  std::string buffer_;
};

// Owns a started process and the job that holds it and everything it starts. Unless the run
// finished normally (an error, a cancellation, an exception), it ends the whole job and waits for
// the process when released; closing the job ends whatever is left in it in any case.
class ChildJob {
 public:
  ChildJob(UniqueHandle job, UniqueHandle process) noexcept
      : job_(std::move(job)), process_(std::move(process)) {}
  ChildJob(const ChildJob&) = delete;
  ChildJob& operator=(const ChildJob&) = delete;
  ~ChildJob() {
    if (finished_) return;
    kill();
    ::WaitForSingleObject(process_.get(), INFINITE);
  }

  HANDLE process() const noexcept { return process_.get(); }
  void finish() noexcept { finished_ = true; }

  // Ends every process in the job, at any depth (jobs nest), and waits a while for them to be
  // gone, so that the files they held can be removed.
  void kill() const noexcept {
    ::TerminateJobObject(job_.get(), 1);
    for (int attempt = 0; attempt < JOB_END_POLLS; ++attempt) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      if (!::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr) ||
          accounting.ActiveProcesses == 0) {
        return;
      }
      ::Sleep(JOB_END_POLL_MS);
    }
  }

  // Asks the program's process group (it was started as one) to end by itself, with Ctrl-Break:
  // Windows starts such a group with Ctrl-C disabled. Whether the event could be sent (it needs a
  // console that this process shares with it).
  bool ask_to_stop() const noexcept {
    return ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, ::GetProcessId(process_.get())) != 0;
  }

 private:
  UniqueHandle job_;
  UniqueHandle process_;
  bool finished_ = false;
};

// The program's standard input, inheritable: at end of file from the start (the NUL device), or,
// with bytes to read, a pipe that already holds them all and whose writing end is closed.
std::error_code open_input(const std::string& bytes, UniqueHandle& input) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (bytes.empty()) {
    input.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
    return input ? std::error_code{} : base::last_system_error();
  }
  if (bytes.size() > INPUT_BYTES_AT_MOST) {
    return std::make_error_code(std::errc::argument_list_too_long);
  }
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // A buffer as large as the bytes: the write completes with nobody reading yet.
  if (!::CreatePipe(&read_end, &write_end, &inherit, static_cast<DWORD>(INPUT_BYTES_AT_MOST))) {
    return base::last_system_error();
  }
  input.reset(read_end);
  const UniqueHandle writer{write_end};
  DWORD wrote = 0;
  if (!::WriteFile(writer.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) ||
      wrote != bytes.size()) {
    input.reset();
    return base::last_system_error();
  }
  return {};
}

}  // namespace

std::error_code copy_executable(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  // Every child gets an explicit list of the handles it inherits, so no child started meanwhile
  // can hold the copy open: a plain replacing copy serves.
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) return base::last_system_error();
  return {};
}

RunOutput run_process(const CliCommand& command, base::NativeHandle cancel, ExitWatch,
                      std::chrono::milliseconds exit_grace) {
  const Clock::time_point start = Clock::now();

  std::array<Stream, 2> streams;
  std::array<UniqueHandle, 2> child_ends;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (std::error_code error = streams[i].open(child_ends[i])) return {std::nullopt, error};
  }
  UniqueHandle input;
  if (std::error_code error = open_input(command.input_bytes(), input)) {
    return {std::nullopt, error};
  }

  std::vector<std::string> words{base::path_text(command.program())};
  words.insert(words.end(), command.arguments().begin(), command.arguments().end());
  std::error_code error;
  // Nothing it starts escapes the job: the time limit and a cancellation end them all.
  auto started =
      base::start_in_job(command.program(), words, base::child_environment(command.settings()),
                         {input.get(), child_ends[0].get(), child_ends[1].get()},
                         CREATE_NEW_PROCESS_GROUP, error, command.working_directory());
  if (!started) return {std::nullopt, error};
  ChildJob child(std::move(started->job), std::move(started->process));
  input.reset();
  for (UniqueHandle& end : child_ends) end.reset();

  RunResult result;
  std::array<StreamSink, 2> sinks{StreamSink(command.stream_keep()),
                                  StreamSink(command.stream_keep())};
  for (std::size_t i = 0; i < streams.size(); ++i) streams[i].read_on(sinks[i]);

  bool exited = false;
  const auto streams_open = [&streams] { return streams[0].is_open() || streams[1].is_open(); };
  RunPolicy policy(command.time_limit(), exit_grace, STREAM_GRACE, command.stop_grace());

  for (;;) {
    const Clock::time_point now = Clock::now();
    const RunPolicy::Step step = policy.next(now - start, exited, streams_open());
    if (step.action == RunPolicy::Action::done) break;
    if (step.action == RunPolicy::Action::ask_to_stop) {
      policy.asked(child.ask_to_stop());
      continue;
    }
    if (step.action == RunPolicy::Action::end_tree) {
      // The whole job: what the program started may hold the pipes too.
      child.kill();
      continue;
    }
    if (step.action == RunPolicy::Action::take_held) {
      bool held = false;
      for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].is_open() && !streams[i].take_held_and_close(sinks[i])) held = true;
      }
      policy.taken(held);
      continue;
    }

    // The cancel event first and the exit next: a stream that never pauses cannot hide them.
    std::array<HANDLE, 4> handles{};
    DWORD count = 0;
    std::optional<DWORD> cancel_slot;
    // Once cancelled the event stays signalled: the program's end is all that is waited for.
    if (cancel != base::NO_NATIVE_HANDLE && !policy.cancelled()) {
      cancel_slot = count;
      handles[count++] = base::as_handle(cancel);
    }
    std::optional<DWORD> exit_slot;
    if (!exited) {
      exit_slot = count;
      handles[count++] = child.process();
    }
    std::array<std::optional<DWORD>, 2> stream_slot;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].is_open()) {
        stream_slot[i] = count;
        handles[count++] = streams[i].event();
      }
    }

    const auto timeout = step.timeout(now - start);
    const DWORD waited = ::WaitForMultipleObjects(
        count, handles.data(), FALSE, timeout ? static_cast<DWORD>(timeout->count()) : INFINITE);
    if (waited == WAIT_TIMEOUT) continue;
    if (waited == WAIT_FAILED || waited >= WAIT_OBJECT_0 + count) {
      return {std::nullopt, base::last_system_error()};  // the child's owner ends the job
    }
    const DWORD fired = waited - WAIT_OBJECT_0;
    if (cancel_slot && fired == *cancel_slot) {
      policy.cancel();
      continue;
    }
    if (exit_slot && fired == *exit_slot) exited = true;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (stream_slot[i] && fired == *stream_slot[i]) streams[i].complete(sinks[i]);
    }
  }

  if (policy.cancelled()) {
    child.finish();
    return {std::nullopt, std::make_error_code(std::errc::operation_canceled)};
  }
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(child.process(), &exit_code)) {
    return {std::nullopt, base::last_system_error()};
  }
  child.finish();
  const RunPolicy::Outcome& outcome = policy.outcome();
  result.stdout_bytes = sinks[0].take();
  result.stdout_left_out = sinks[0].left_out();
  result.stderr_bytes = sinks[1].take();
  result.stderr_left_out = sinks[1].left_out();
  result.kept_at_most = command.stream_keep().value_or(0);
  result.timed_out = outcome.timed_out;
  result.leaked = outcome.leaked;
  result.streams_abandoned = outcome.streams_abandoned;
  // A process the time limit ended has the code the job was ended with, 1; with another, it
  // exited by itself as the limit fell.
  result.code = static_cast<std::int32_t>(exit_code);
  result.killed = outcome.ended_running && exit_code == 1;
  if (!result.killed && is_exception_code(exit_code)) result.crash = crash_end(exit_code);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return {std::move(result), {}};
}

}  // namespace support::detail

namespace support {

std::string crash_end(std::int64_t how) {
  const auto code = static_cast<DWORD>(how);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  std::string text = "exception " + std::string(hex);
  for (const detail::NamedStatus& status : detail::EXCEPTIONS) {
    if (status.code == code) text += " (" + std::string(status.name) + ")";
  }
  return text;
}

}  // namespace support
