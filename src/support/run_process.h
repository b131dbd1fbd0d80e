#pragma once

#include <chrono>

#include "support/cli_command.h"

// The platform's process runner behind CliCommand::output.
namespace support::detail {

// How long processes outside the killed group may keep the output pipes open before reading stops.
inline constexpr std::chrono::seconds STREAM_GRACE{2};

// How long the output pipes may stay open after the program exited (a background process it left
// holds them) before reading stops: long enough for a process that finishes its output just after
// the program, short enough that a daemon cannot hold the run.
inline constexpr std::chrono::milliseconds EXIT_GRACE{1000};

// How the runner learns that the process exited: a process descriptor in the poll set, or (where
// the kernel has none) polling the exit status at short intervals.
enum class ExitWatch { descriptor, polling };

// Runs `command` to completion (see CliCommand::output) without writing a transcript. When
// `cancel_fd` becomes readable the process group is killed, the process reaped, and the run gives
// std::errc::operation_canceled.
RunOutput run_process(const CliCommand& command, int cancel_fd,
                      ExitWatch watch = ExitWatch::descriptor);

}  // namespace support::detail
