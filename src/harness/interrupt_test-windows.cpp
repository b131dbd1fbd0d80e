#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/startup_info.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "base/win32.h"

namespace {

struct Finished {
  DWORD exit_code = 0;
  std::string out;
};

// Runs the helper with a console of its own (hidden) and its standard output on a pipe.
Finished run_with_own_console(const std::string& program) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_NE(::CreatePipe(&read_end, &write_end, &inheritable, 0), 0);
  const base::UniqueHandle reader(read_end);
  base::UniqueHandle writer(write_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = base::startup_info({nullptr, write_end, write_end});
  std::wstring command_line = L"\"" + base::to_utf16(program) + L"\"";
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &process) == 0) {
    ADD_FAILURE() << "cannot start " << program << ": "
                  << base::windows_error(::GetLastError()).message();
    return {};
  }
  const base::UniqueHandle child(process.hProcess);
  const base::UniqueHandle thread(process.hThread);
  writer.reset();
  Finished finished;
  char buffer[512];
  DWORD got = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    finished.out.append(buffer, got);
  }
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
  ::GetExitCodeProcess(process.hProcess, &finished.exit_code);
  return finished;
}

// The whole path of Ctrl-C through the console: the system calls the handler on a thread of its
// own, the first event cancels the run once, a repeat during the clean-up is absorbed, and the
// program ends as an unprepared console program would have.
TEST(InterruptWindowsTest, CtrlCCancelsOnceAndEndsWithControlCExit) {
  const Finished finished = run_with_own_console(CONSOLE_INTERRUPT_PATH);
  EXPECT_EQ(finished.out, "calls=1 cause=" + std::to_string(CTRL_C_EVENT + 1) + "\n");
  EXPECT_EQ(finished.exit_code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
}

}  // namespace
