#include <windows.h>

#include "base/text.h"
#include "build_machine_path.h"

namespace report_consumers {

// Wine's kernel32 tells where a Windows path is on the Unix side; real Windows has no such call,
// and no build machine's programs either, so the path is passed on as it is there.
std::string build_machine_path(const std::filesystem::path& file) {
  using UnixFileName = char* (*)(const wchar_t*);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto unix_file_name = kernel == nullptr
                                  ? nullptr
                                  : reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
                                        ::GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (unix_file_name != nullptr) {
    if (char* name = unix_file_name(file.c_str())) {
      std::string path(name);
      ::HeapFree(::GetProcessHeap(), 0, name);
      return path;
    }
  }
  return base::to_utf8(file.native());
}

}  // namespace report_consumers
