#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/native_handle.h"
#include "support/cli_command.h"

// The platform's process runner behind CliCommand::output.
namespace support::detail {

// How long processes outside the killed group may keep the output pipes open before reading stops.
inline constexpr std::chrono::seconds STREAM_GRACE{2};

// How long the output pipes may stay open after the program exited (a background process it left
// holds them) before reading stops: long enough for a process that finishes its output just after
// the program, short enough that a daemon cannot hold the run.
inline constexpr std::chrono::milliseconds EXIT_GRACE{1000};

// How the runner learns that the process exited: a process descriptor (on Windows the process
// handle) among what it waits for, or (where the kernel has none) polling the exit status at short
// intervals.
enum class ExitWatch { descriptor, polling };

// Runs `command` to completion (see CliCommand::output) without writing a transcript. When `cancel`
// (the harness's cancel event: a descriptor that becomes readable, on Windows an event object that
// becomes signalled; NO_NATIVE_HANDLE for none) fires, the process and everything it started are
// killed, the process reaped, and the run gives std::errc::operation_canceled. Reading stops
// `exit_grace` after the exit, or STREAM_GRACE after a kill at the time limit, once what the pipes
// hold at that moment has been taken: however late the reading, nothing the program wrote before
// it exited is lost.
RunOutput run_process(const CliCommand& command, base::NativeHandle cancel,
                      ExitWatch watch = ExitWatch::descriptor,
                      std::chrono::milliseconds exit_grace = EXIT_GRACE);

// Copies the executable `from` to `to`, replacing a file there, so that it can be run at once: no
// child started at the same moment by another thread may keep the copy open for writing.
std::error_code copy_executable(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace support::detail
