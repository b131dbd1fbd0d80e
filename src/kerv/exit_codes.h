#pragma once

// The exit codes of kerv, the one place they are defined.
namespace kerv {

inline constexpr int EXIT_CODE_OK = 0;
// Duplicate listener, unknown listener, I/O failure.
inline constexpr int EXIT_CODE_ERROR = 1;
// A poll under a wrapper that leaves a pending handoff to the wrapper.
inline constexpr int EXIT_CODE_DEFERRED = 2;
// A handoff child that found a newer copy: its chain root re-resolves and starts that one.
inline constexpr int HANDOFF_DEFER_EXIT_CODE = 42;
// Bad option, bad argument, bad listener name.
inline constexpr int EXIT_CODE_USAGE = 64;
// A run ended by signal N exits with this plus N, as a shell reports it; a child ended by a signal
// is reported the same way.
inline constexpr int EXIT_CODE_SIGNAL_BASE = 128;

constexpr int exit_code_for_signal(int signal) noexcept { return EXIT_CODE_SIGNAL_BASE + signal; }

}  // namespace kerv
