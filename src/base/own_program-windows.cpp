#include <windows.h>

#include "base/command_line.h"
#include "base/own_program.h"
#include "base/text.h"

namespace base {

// Split here as the C runtime splits it, rather than by the shell's CommandLineToArgvW: under Wine
// a program that imports the shell's library takes far longer to start, and kerv starts often.
std::vector<std::string> program_arguments(int, char**) {
  const std::vector<std::wstring> words = split_windows_command_line(::GetCommandLineW());
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < words.size(); ++i) arguments.push_back(to_wtf8(words[i]));
  return arguments;
}

std::filesystem::path program_file() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (got == 0) return {};
    // A name that does not fit is cut and its length reported as the full buffer size, so only a
    // smaller result is complete. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (got < name.size()) {
      name.resize(got);
      return name;
    }
    name.resize(name.size() * 2);
  }
}

std::int64_t current_process_id() noexcept { return ::GetCurrentProcessId(); }

}  // namespace base
