#include <windows.h>

#include <limits>

#include "base/unique_handle.h"
#include "kerv/listener.h"

namespace kerv {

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

}  // namespace kerv
