#pragma once

#include "base/unique_handle.h"

namespace base {

// What this platform's files, pipes and waits are named by: a descriptor.
using NativeHandle = int;
// Passed where a handle is optional and there is none.
inline constexpr NativeHandle NO_NATIVE_HANDLE = -1;
using UniqueNative = UniqueFd;

}  // namespace base
