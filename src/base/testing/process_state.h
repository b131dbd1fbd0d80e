#pragma once

#include <cstdint>

// What only Linux shows of another process (its /proc entry), for the tests of what only that
// system has. Defined in system-linux.cpp.
namespace base::testing {

// The state letter the kernel reports for pid (R, S, T, Z, ...), or '?' once it is gone.
char process_state(std::int64_t pid);

// Whether pid still runs: neither gone nor a zombie waiting to be reaped.
bool process_running(std::int64_t pid);

}  // namespace base::testing
