// The process helper's Windows side: handles, and copies of itself where POSIX systems fork.

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/startup_info.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "process_helper_platform.h"

namespace process_helper {

namespace {

std::wstring own_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// Starts a copy of this program as `member ms --say SAY` holding this process's standard handles;
// its process id, or 0. Started inside this process's job unless `outside`, which asks the job to
// let it go (the job must allow that).
DWORD start_member(long long ms, const std::string& say, bool outside) {
  std::wstring command_line = L"\"" + own_path() + L"\" member " + std::to_wstring(ms);
  // The texts passed here hold no quote or backslash.
  if (!say.empty()) command_line += L" --say \"" + base::to_utf16(say) + L"\"";
  STARTUPINFOW startup =
      base::startup_info({::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                          ::GetStdHandle(STD_ERROR_HANDLE)});
  PROCESS_INFORMATION process{};
  const DWORD flags = outside ? CREATE_BREAKAWAY_FROM_JOB : 0;
  // Inheriting is the point: the member holds the pipes as a forked child would.
  if (::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                       nullptr, &startup, &process) == 0) {
    return 0;
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return process.dwProcessId;
}

int unsupported(const char* what) {
  write_all(Stream::err, std::string(what) + " is for POSIX systems only\n");
  return 2;
}

}  // namespace

void write_all(Stream stream, std::string_view bytes) {
  const HANDLE handle =
      ::GetStdHandle(stream == Stream::err ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20));
    if (::WriteFile(handle, bytes.data(), chunk, &wrote, nullptr) == 0) std::_Exit(3);
    bytes.remove_prefix(wrote);
  }
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  wchar_t* const block = ::GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    // Entries that start with '=' are the shell's per-drive directories, not settings.
    if (text.front() != L'=') entries.push_back(base::to_utf8(text));
    entry += text.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return entries;
}

std::string drain_stdin() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (input != nullptr && ::ReadFile(input, buffer, sizeof buffer, &got, nullptr) != 0 &&
         got > 0) {
    bytes.append(buffer, got);
  }
  return bytes;
}

int grandchild(long long child_ms, const std::string& pid_file) {
  const DWORD pid = start_member(child_ms, "grandchild done", false);
  if (pid == 0) return 3;
  write_pid_file(pid_file, std::to_string(pid));
  write_all(Stream::out, "leader done\n");
  return 0;
}

int hold_in_group(long long ms, const std::string& pid_file) {
  const DWORD pid = start_member(ms, "", false);
  if (pid == 0) return 3;
  write_pid_file(pid_file, std::to_string(pid));
  write_all(Stream::out, "before\n");
  sleep_ms(ms);
  return 0;
}

int hold_outside_group(long long ms, long long then_ms) {
  const DWORD pid = start_member(ms, "", true);
  if (pid == 0) return 3;
  write_all(Stream::out, "holder " + std::to_string(pid) + '\n');
  sleep_ms(then_ms);
  return 0;
}

int end_by_signal(int /*signal*/) { return unsupported("signal"); }

int list_fds() { return unsupported("fds"); }

int process_state() { return unsupported("state"); }

}  // namespace process_helper
