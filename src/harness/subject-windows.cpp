#include <windows.h>

#include "base/system_error.h"
#include "harness/subject.h"

namespace harness::detail {

std::string why_not_runnable(const std::filesystem::path& file) {
  DWORD kind = 0;
  if (!::GetBinaryTypeW(file.c_str(), &kind)) {
    // The system's own text for a file that holds no program names no file ("%1 is not ...").
    const std::error_code error = base::last_system_error();
    if (!error || error.value() == ERROR_BAD_EXE_FORMAT) return "not a Windows program";
    return error.message();
  }
  // DOS, 16-bit and OS/2 programs do not run on a 64-bit system.
  if (kind != SCS_64BIT_BINARY && kind != SCS_32BIT_BINARY) return "not a 32- or 64-bit program";
  return {};
}

}  // namespace harness::detail
