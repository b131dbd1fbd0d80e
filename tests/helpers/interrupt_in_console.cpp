// Windows only: runs a program in this console (the arguments after the first), waits until the
// file that the first argument names exists, then types Ctrl-C into the console, as a user would,
// and ends with the program's exit code. Started with a console of its own, since Ctrl-C reaches a
// program only through its console; its own handler takes the Ctrl-C, so only the program acts on
// it.

#include <windows.h>

#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/own_program.h"
#include "base/text.h"
#include "base/unique_handle.h"

namespace {

BOOL WINAPI taken(DWORD /*event*/) { return TRUE; }

constexpr int USAGE_EXIT_CODE = 64;
constexpr int CANNOT_START_EXIT_CODE = 65;

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = base::program_arguments(argc, argv);
  if (args.size() < 2) return USAGE_EXIT_CODE;
  ::SetConsoleCtrlHandler(taken, TRUE);
  const std::wstring go_file = base::to_utf16(args[0]);
  const std::vector<std::string> program(args.begin() + 1, args.end());
  std::wstring command_line = base::to_utf16(base::windows_command_line(program));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Its standard handles are this program's, inherited.
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
    return CANNOT_START_EXIT_CODE;
  }
  const base::UniqueHandle process(started.hProcess);
  const base::UniqueHandle thread(started.hThread);
  while (::GetFileAttributesW(go_file.c_str()) == INVALID_FILE_ATTRIBUTES &&
         ::WaitForSingleObject(process.get(), 10) == WAIT_TIMEOUT) {
  }
  ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}
