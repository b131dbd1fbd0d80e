#include <windows.h>

#include "base/command_line.h"
#include "base/own_program.h"
#include "base/text.h"

namespace base {

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> words = split_windows_command_line(to_utf8(::GetCommandLineW()));
  words.erase(words.begin());
  return words;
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
