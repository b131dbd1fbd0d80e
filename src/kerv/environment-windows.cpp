#include <windows.h>

#include "base/own_program.h"
#include "base/text.h"
#include "kerv/environment.h"

namespace kerv {

std::string environment_variable(const char* name) {
  const std::wstring wide_name = base::to_utf16(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (needed == 0) return {};  // unset, or set to nothing
    if (needed < value.size()) {
      value.resize(needed);
      return base::to_utf8(value);
    }
    value.resize(needed);  // needed counts the terminating NUL when the value did not fit
  }
}

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Invalid UTF-8 would have to be guessed at: it names no file here.
  if (base::decode_lossy(text) != text) return std::nullopt;
  return std::filesystem::path{base::to_utf16(text)};
}

std::filesystem::path running_executable() { return base::program_file(); }

}  // namespace kerv
