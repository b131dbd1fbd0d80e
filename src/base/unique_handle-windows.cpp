/*
 * Closes the handles that UniqueHandle owns; reset() passes only valid ones.
 */
#include <windows.h>

#include "base/unique_handle.h"

namespace base {

void HandleTraits::close(Value handle) noexcept { ::CloseHandle(handle); }

}  // namespace base
