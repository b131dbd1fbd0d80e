#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "base/win32.h"
#include "kerv/child_process.h"
#include "kerv/exit_codes.h"

namespace kerv {

const std::string_view REPLACE_PROCESS_VERB = "spawn";

struct ChildProcess::State {
  base::UniqueHandle process;
  base::UniqueHandle job;  // kills what is left in it when closed, however this process ends
};

namespace {

// How long a released child is given to end once its job was terminated.
constexpr DWORD RELEASE_BOUND_MS = 5000;

bool holds_nul(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const auto has = [](const std::string& text) { return text.find('\0') != std::string::npos; };
  return program.native().find(L'\0') != std::wstring::npos ||
         std::any_of(args.begin(), args.end(), has);
}

// The name of a NAME=value entry; the drive entries ("=C:=C:\dir") begin with their '='.
std::string_view variable_name(std::string_view entry) {
  return entry.substr(0, entry.find('=', 1));
}

bool same_variable_name(std::string_view a, std::string_view b) {
  const auto wide_a = base::to_utf16(a);
  const auto wide_b = base::to_utf16(b);
  return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

// NAME=value entries as CreateProcessW takes them: each ended by a NUL, the whole by another.
std::wstring environment_block(const std::vector<std::string>& environment) {
  std::wstring block;
  for (const auto& entry : environment) {
    block += base::to_utf16(entry);
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

struct DeleteAttributeList {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const noexcept {
    ::DeleteProcThreadAttributeList(list);
    delete[] reinterpret_cast<char*>(list);
  }
};
using AttributeList = std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, DeleteAttributeList>;

// An attribute list that lets the child inherit handles and nothing else.
AttributeList inherit_only(std::vector<HANDLE>& handles, std::error_code& error) {
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  AttributeList list{reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(new char[size])};
  if (!::InitializeProcThreadAttributeList(list.get(), 1, 0, &size)) {
    error = base::last_system_error();
    delete[] reinterpret_cast<char*>(list.release());
    return nullptr;
  }
  if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    error = base::last_system_error();
    return nullptr;
  }
  return list;
}

// program started on this process's standard handles (and no other handle), in a job of its
// own that kills it when its last handle closes; running once assigned to the job.
std::optional<ChildProcess::State> start_in_job(const std::filesystem::path& program,
                                                const std::vector<std::string>& args,
                                                const std::vector<std::string>& environment,
                                                std::error_code& error) {
  if (holds_nul(program, args)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  ChildProcess::State child;
  child.job.reset(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!child.job || !::SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation,
                                               &limits, sizeof limits)) {
    error = base::last_system_error();
    return std::nullopt;
  }

  // The standard handles are passed as inheritable copies, so that the originals' flags (which
  // other threads' children would see) stay as they are. A slot without a handle stays empty.
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* slots[] = {&startup.StartupInfo.hStdInput, &startup.StartupInfo.hStdOutput,
                     &startup.StartupInfo.hStdError};
  const DWORD names[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  base::UniqueHandle copies[3];
  std::vector<HANDLE> inherited;
  for (int i = 0; i < 3; ++i) {
    const HANDLE original = ::GetStdHandle(names[i]);
    HANDLE copy = nullptr;
    if (original != nullptr && original != INVALID_HANDLE_VALUE &&
        ::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, TRUE,
                          DUPLICATE_SAME_ACCESS)) {
      copies[i].reset(copy);
      inherited.push_back(copy);
    }
    *slots[i] = copies[i].get();
  }
  AttributeList attributes;
  if (!inherited.empty()) {
    attributes = inherit_only(inherited, error);
    if (!attributes) return std::nullopt;
    startup.lpAttributeList = attributes.get();
  }

  std::wstring command_line = base::to_utf16(base::windows_command_line(args));
  std::wstring block = environment_block(environment);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(
          program.c_str(), command_line.data(), nullptr, nullptr, attributes ? TRUE : FALSE,
          CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
          block.data(), nullptr, &startup.StartupInfo, &started)) {
    error = base::last_system_error();
    return std::nullopt;
  }
  child.process.reset(started.hProcess);
  const base::UniqueHandle thread{started.hThread};
  if (!::AssignProcessToJobObject(child.job.get(), child.process.get())) {
    error = base::last_system_error();
    ::TerminateProcess(child.process.get(), static_cast<UINT>(EXIT_CODE_ERROR));
    return std::nullopt;
  }
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    error = base::last_system_error();
    return std::nullopt;  // the job kills it
  }
  return child;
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

namespace detail {

std::vector<std::string> inherited_environment() {
  std::vector<std::string> result;
  const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> strings{
      ::GetEnvironmentStringsW(), &::FreeEnvironmentStringsW};
  for (const wchar_t* entry = strings.get(); entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    result.push_back(base::to_utf8(entry));
  }
  return result;
}

bool names_variable(std::string_view entry, std::string_view name) {
  return same_variable_name(variable_name(entry), name);
}

}  // namespace detail

std::error_code replace_process(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& environment) {
  std::error_code error;
  auto target = start_in_job(program, args, environment, error);
  if (!target) return error;
  forwarded_target = target->process.get();
  ::SetConsoleCtrlHandler(leave_to_target, TRUE);
  DWORD code = static_cast<DWORD>(EXIT_CODE_ERROR);
  if (::WaitForSingleObject(target->process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(target->process.get(), &code)) {
    code = static_cast<DWORD>(EXIT_CODE_ERROR);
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
  auto started = start_in_job(program, args, environment, error);
  if (!started) return std::nullopt;
  return ChildProcess{std::make_unique<State>(std::move(*started))};
}

ChildProcess::~ChildProcess() {
  if (!state_ || !state_->process) return;
  ::TerminateJobObject(state_->job.get(), static_cast<UINT>(EXIT_CODE_ERROR));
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
      DWORD code = static_cast<DWORD>(EXIT_CODE_ERROR);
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
      result.code = EXIT_CODE_ERROR;
      return result;
    }
  }
}

}  // namespace kerv
