#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// The line that a terminal shows while a run waits on its checks: which are still running and for
// how long, written over itself and cleared before the report goes on. Only for a terminal: never
// in a pipe, a file, json or JUnit.
namespace harness::detail {

// How long a check runs before the line shows it.
inline constexpr std::chrono::seconds STATUS_LINE_AFTER{3};

// What to erase the line with: back to the line's start, and clear to its end.
inline constexpr std::string_view STATUS_LINE_CLEAR = "\r\x1b[K";

struct RunningCheck {
  std::string_view name;
  std::chrono::nanoseconds running_for{};
};

// Whether a run shows the line: its report goes to a terminal that people read (not a format that
// programs parse), and no check's output is printed live on it.
bool wants_status_line(bool terminal, bool machine_readable, bool live_output) noexcept;

// The line for `running` (longest first, as given): "still running: a 12 s, b 4 s (and 3 more)",
// the checks that ran at least `after` only, within `columns` less one (so the terminal never
// wraps it); empty when none has run that long.
std::string status_line(std::span<const RunningCheck> running, std::size_t columns,
                        std::chrono::nanoseconds after = STATUS_LINE_AFTER);

}  // namespace harness::detail
