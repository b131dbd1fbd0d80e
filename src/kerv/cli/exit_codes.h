#pragma once

#include "kerv/handoff/decision.h"
#include "kerv/os/child_process.h"

// The exit codes of kerv, all listed here. Two are defined in the rooms below that give them: a
// handoff child's HANDOFF_DEFER_EXIT_CODE (42, kerv/handoff/decision.h), and 128 + N for a run or
// a child ended by signal N (exit_code_for_signal, kerv/os/child_process.h).
namespace kerv {

inline constexpr int EXIT_CODE_OK = 0;
// Duplicate listener, unknown listener, I/O failure.
inline constexpr int EXIT_CODE_ERROR = 1;
// A poll under a wrapper that leaves a pending handoff to the wrapper.
inline constexpr int EXIT_CODE_DEFERRED = 2;
// Bad option, bad argument, bad listener name.
inline constexpr int EXIT_CODE_USAGE = 64;

}  // namespace kerv
