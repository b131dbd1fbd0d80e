// The kerv double's Windows side: followers started on its standard handles in the job it runs in,
// a parent watched through its process handle, an end with a fault's exit code.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/own_program.h"
#include "base/path_text.h"
#include "base/text.h"
#include "faulty_kerv/platform.h"

namespace faulty_kerv {

namespace {

// The status of a program that read or wrote memory it may not: an end no program chooses.
constexpr DWORD KILLED_EXIT_CODE = STATUS_ACCESS_VIOLATION;

}  // namespace

const std::int32_t KILLED_RUN_CODE = static_cast<std::int32_t>(KILLED_EXIT_CODE);

// Nothing started inside a job leaves it unless the job allows that, and a runner's job does not:
// every follower stays in the run, whatever reach asks for.
bool start_follower(const std::vector<std::string>& args, Reach) {
  const std::filesystem::path program = base::program_file();
  std::vector<std::string> words{base::path_text(program)};
  words.insert(words.end(), args.begin(), args.end());
  std::wstring command_line = base::to_utf16(base::windows_command_line(words));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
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

void interrupt_parent() { ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0); }

}  // namespace faulty_kerv
