/*
 * Does the same work through the Windows API, which speaks UTF-16, so arguments are converted to
 * UTF-8 and file names from it.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <tlhelp32.h>

#include <memory>

#include "base/text.h"
#include "base/unique_handle.h"
#include "recording_kerv.h"

namespace recording {

long long own_process_id() { return ::GetCurrentProcessId(); }

long long parent_process_id() {
  const base::UniqueHandle snapshot{::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
  if (!snapshot) return -1;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    // The snapshot keeps the id of the creating process even after that process has ended.
    if (entry.th32ProcessID == ::GetCurrentProcessId()) return entry.th32ParentProcessID;
  }
  return -1;
}

// Ignores argv, whose narrow strings can lose characters outside the active code page, and splits
// the wide command line instead.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  // The array and its strings are one block, so a single LocalFree releases both; a null result
  // leaves the list empty.
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> words{
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree};
  std::vector<std::string> result;
  for (int i = 0; words && i < count; ++i) result.push_back(base::to_utf8(words.get()[i]));
  return result;
}

bool lists_inherited_handles() { return false; }
std::vector<std::string> inherited_handles() { return {}; }

bool append_line(const std::string& file, const std::string& line) {
  // Append access alone, without general write access, puts each write at the end of the file.
  const base::UniqueHandle handle{::CreateFileW(base::to_utf16(file).c_str(), FILE_APPEND_DATA,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!handle) return false;
  DWORD wrote = 0;
  return ::WriteFile(handle.get(), line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr) &&
         wrote == line.size();
}

namespace {

BOOL WINAPI ignore_interrupts(DWORD event) {
  // TRUE ends the handling here, before the default handler would exit the process; other events,
  // such as closing the console, pass on.
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

void become_deaf() { ::SetConsoleCtrlHandler(ignore_interrupts, TRUE); }

void hold_forever() {
  for (;;) ::Sleep(INFINITE);
}

}  // namespace recording
