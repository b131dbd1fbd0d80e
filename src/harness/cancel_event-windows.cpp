#include <windows.h>

#include <system_error>

#include "base/win32.h"
#include "harness/cancel_event.h"

namespace harness::detail {

// Manual reset, so that every wait on it sees it until the runner resets it for the next check; no
// security attributes, so that no started program inherits it.
CancelEvent::CancelEvent() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  if (!event_) {
    throw std::system_error(base::windows_error(::GetLastError()), "cannot create cancel event");
  }
}

CancelEvent::~CancelEvent() = default;

void CancelEvent::signal() noexcept { ::SetEvent(base::as_handle(event_.get())); }

void CancelEvent::reset() noexcept { ::ResetEvent(base::as_handle(event_.get())); }

bool wait_signalled(base::NativeHandle event, std::chrono::milliseconds timeout) noexcept {
  if (event == base::NO_NATIVE_HANDLE) return false;
  // Waits longer than INFINITE - 1 ms (about 49 days) are as good as no limit.
  const DWORD wait_ms = timeout.count() < 0 || timeout.count() >= static_cast<long long>(INFINITE)
                            ? INFINITE
                            : static_cast<DWORD>(timeout.count());
  return ::WaitForSingleObject(base::as_handle(event), wait_ms) == WAIT_OBJECT_0;
}

}  // namespace harness::detail
