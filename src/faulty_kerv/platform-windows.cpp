// The kerv double's Windows side: followers started on its standard handles in the job it runs in,
// a parent watched through its process handle, an end with a fault's exit code, the handovers that
// its faults make by CreateProcess.

#include <windows.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/child_environment.h"
#include "base/command_line.h"
#include "base/job.h"
#include "base/own_program.h"
#include "base/path_text.h"
#include "base/startup_info.h"
#include "base/system_error.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "faulty_kerv/platform.h"

namespace faulty_kerv {

namespace {

// The status of a program that read or wrote memory it may not: an end no program chooses.
constexpr DWORD KILLED_EXIT_CODE = STATUS_ACCESS_VIOLATION;

}  // namespace

const std::int64_t KILLED_BY = KILLED_EXIT_CODE;
const std::int64_t CRASHED_BY = KILLED_EXIT_CODE;

// Nothing started inside a job leaves it unless the job allows that, and a runner's job does not:
// every follower stays in the run, whatever reach asks for.
bool start_follower(const std::vector<std::string>& args, Reach) {
  const std::filesystem::path program = base::program_file();
  std::vector<std::string> words{base::path_text(program)};
  words.insert(words.end(), args.begin(), args.end());
  std::wstring command_line = base::to_utf16(base::windows_command_line(words));
  STARTUPINFOW startup =
      base::startup_info({::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                          ::GetStdHandle(STD_ERROR_HANDLE)});
  PROCESS_INFORMATION started{};
  // Inheriting is the point: the follower holds the run's output as a forked child would.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started)) {
    return false;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return true;
}

ProcessWatch::ProcessWatch(std::int64_t pid)
    : pid_(pid), process_(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid))) {}

// A process that could not be opened had ended before the watch began.
void ProcessWatch::wait_for_end() {
  if (process_) ::WaitForSingleObject(process_.get(), INFINITE);
}

void end_as_killed() {
  ::TerminateProcess(::GetCurrentProcess(), KILLED_EXIT_CODE);
  std::_Exit(1);  // not reached
}

// The C runtime's abort ends with exit code 3, which any program may choose: the status a fault
// gives says that it crashed.
void end_as_crashed() {
  ::TerminateProcess(::GetCurrentProcess(), KILLED_EXIT_CODE);
  std::_Exit(1);  // not reached
}

void interrupt_parent() { ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }

namespace {

// An inheritable copy of a standard handle of this process; none for an empty slot.
base::UniqueHandle inheritable(DWORD which) {
  const HANDLE original = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (original == nullptr || original == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return base::UniqueHandle{copy};
}

}  // namespace

bool has_command_line_parser() { return true; }

void discard(StandardStream stream, const std::filesystem::path& /*home*/) {
  const bool input = stream == StandardStream::input;
  const HANDLE null = ::CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null == INVALID_HANDLE_VALUE) return;
  ::SetStdHandle(input                              ? STD_INPUT_HANDLE
                 : stream == StandardStream::output ? STD_OUTPUT_HANDLE
                                                    : STD_ERROR_HANDLE,
                 null);
}

void join_error_to_output() { ::SetStdHandle(STD_ERROR_HANDLE, ::GetStdHandle(STD_OUTPUT_HANDLE)); }

std::string through_legacy_text(std::string_view text) {
  const std::wstring units = base::to_utf16(text);
  if (units.empty()) return {};
  const int size = static_cast<int>(units.size());
  const int bytes =
      ::WideCharToMultiByte(CP_ACP, 0, units.data(), size, nullptr, 0, nullptr, nullptr);
  std::string legacy(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, units.data(), size, legacy.data(), bytes, nullptr, nullptr);
  const int back = ::MultiByteToWideChar(CP_ACP, 0, legacy.data(), bytes, nullptr, 0);
  std::wstring returned(static_cast<std::size_t>(back), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, legacy.data(), bytes, returned.data(), back);
  return base::to_wtf8(returned);
}

std::string relayed_as_text(std::string_view output) {
  std::string text;
  for (const char c : output) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

std::optional<int> run_reading_output(const std::filesystem::path& program,
                                      const std::vector<std::string>& args,
                                      const std::vector<std::string>& environment,
                                      std::string& output, std::error_code& error) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherited, 0)) {
    error = base::last_system_error();
    return std::nullopt;
  }
  const base::UniqueHandle reader{read_end};
  base::UniqueHandle writer{write_end};
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  const base::UniqueHandle input = inheritable(STD_INPUT_HANDLE);
  const base::UniqueHandle errors = inheritable(STD_ERROR_HANDLE);
  auto child = base::start_in_job(program, args, environment,
                                  {input.get(), writer.get(), errors.get()}, 0, error);
  writer.reset();
  if (!child) return std::nullopt;
  std::array<char, 65536> buffer;
  DWORD got = 0;
  while (
      ::ReadFile(reader.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) &&
      got > 0) {
    output.append(buffer.data(), got);
  }
  DWORD code = 1;
  ::WaitForSingleObject(child->process.get(), INFINITE);
  ::GetExitCodeProcess(child->process.get(), &code);
  return static_cast<int>(code);
}

std::error_code hand_over_to_line(const std::string& line,
                                  const std::vector<std::string>& environment) {
  const base::UniqueHandle input = inheritable(STD_INPUT_HANDLE);
  const base::UniqueHandle output = inheritable(STD_OUTPUT_HANDLE);
  const base::UniqueHandle errors = inheritable(STD_ERROR_HANDLE);
  STARTUPINFOW startup = base::startup_info({input.get(), output.get(), errors.get()});
  std::wstring command_line = base::to_utf16(line);
  std::wstring block = base::environment_block(environment);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup, &started)) {
    return base::last_system_error();
  }
  ::CloseHandle(started.hThread);
  DWORD code = 1;
  ::WaitForSingleObject(started.hProcess, INFINITE);
  ::GetExitCodeProcess(started.hProcess, &code);
  ::ExitProcess(code);
}

}  // namespace faulty_kerv
