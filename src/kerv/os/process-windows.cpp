#include <windows.h>

#include <limits>

#include "base/own_program.h"
#include "base/text.h"
#include "base/unique_handle.h"
#include "kerv/os/process.h"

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

std::filesystem::path own_executable_file() { return base::program_file(); }

bool is_process_alive(std::int64_t pid) noexcept {
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return false;
  const auto id = static_cast<DWORD>(pid);
  // Asking whether it has ended needs SYNCHRONIZE; a process that grants less is asked for its
  // exit code instead, and one that may not be opened at all exists.
  base::UniqueHandle process{
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id)};
  if (process) return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
  process.reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return !::GetExitCodeProcess(process.get(), &code) || code == STILL_ACTIVE;
}

bool is_runnable_file(const std::filesystem::path& path) {
  // Asked of the system itself, which takes every absolute form that it accepts (the extended
  // \\?\ forms too, which the C runtime's file status does not know, and forward slashes). Links
  // are followed, and without backup semantics a directory is not opened at all.
  const base::UniqueHandle file{::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace kerv
