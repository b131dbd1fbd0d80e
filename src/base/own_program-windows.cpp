#include <windows.h>
// CommandLineToArgvW; after windows.h, which it needs.
#include <shellapi.h>

#include <memory>

#include "base/own_program.h"
#include "base/text.h"

namespace base {

std::vector<std::string> program_arguments(int, char**) {
  int count = 0;
  const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> words{
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree};
  std::vector<std::string> arguments;
  if (!words) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(to_wtf8(words.get()[i]));
  return arguments;
}

std::filesystem::path program_file() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (got == 0) return {};
    if (got < name.size()) {
      name.resize(got);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

std::int64_t current_process_id() noexcept { return ::GetCurrentProcessId(); }

}  // namespace base
