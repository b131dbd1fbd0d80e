// A launched program for the Windows tests of the process runner: each subcommand is one way it
// behaves. Its arguments come from the C runtime's own parser of the command line (wmain).

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

void write_all(DWORD which, std::string_view bytes) {
  const HANDLE stream = ::GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) {
      std::_Exit(3);
    }
    bytes.remove_prefix(wrote);
  }
}

// Starts this program again with `arguments`, inheriting this one's standard handles; its pid.
DWORD start_again(const std::wstring& arguments) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
    std::_Exit(3);
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring_view mode = argv[1];
  if (mode == L"argv") {
    // Each argument after the mode, ended by a NUL.
    std::string out;
    for (int i = 2; i < argc; ++i) out += utf8(argv[i]) + '\0';
    write_all(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (mode == L"env") {
    // Every entry of the environment block, each ended by a NUL.
    std::string out;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      out += utf8(entry) + '\0';
    }
    ::FreeEnvironmentStringsW(block);
    write_all(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (mode == L"stdin") {
    char buffer[4096];
    std::size_t total = 0;
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got != 0) {
      total += got;
    }
    write_all(STD_OUTPUT_HANDLE, "stdin " + std::to_string(total) + " bytes\n");
    return 0;
  }
  if (mode == L"exit" && argc == 3) {
    write_all(STD_OUTPUT_HANDLE, "out");
    write_all(STD_ERROR_HANDLE, "err");
    return std::wcstol(argv[2], nullptr, 10);
  }
  if (mode == L"sleep" && argc == 3) {
    write_all(STD_OUTPUT_HANDLE, "before\n");
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return 0;
  }
  if (mode == L"grandchild" && argc == 4) {
    // Leaves a process of its own holding the output for argv[2] ms, says its pid, then runs on
    // for argv[3] ms.
    const DWORD pid = start_again(L"sleep " + std::wstring(argv[2]));
    write_all(STD_OUTPUT_HANDLE, "grandchild " + std::to_string(pid) + "\n");
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    return 0;
  }
  return 2;
}
