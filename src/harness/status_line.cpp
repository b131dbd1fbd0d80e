/*
 * Decides whether a run shows the waiting line and builds its text in one pass over the running
 * checks, adding names while they fit and counting the rest.
 */
#include "harness/status_line.h"

namespace harness::detail {

bool wants_status_line(bool terminal, bool machine_readable, bool live_output) noexcept {
  return terminal && !machine_readable && !live_output;
}

std::string status_line(std::span<const RunningCheck> running, std::size_t columns,
                        std::chrono::nanoseconds after) {
  // Guards the unsigned subtraction: 0 columns would wrap round to a huge width.
  const std::size_t width = columns > 1 ? columns - 1 : 0;
  std::size_t shown = 0;
  std::size_t waiting = 0;
  bool full = false;
  std::string line = "still running:";
  for (const RunningCheck& check : running) {
    if (check.running_for < after) continue;
    ++waiting;
    const std::string item =
        " " + std::string(check.name) + " " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(check.running_for).count()) +
        " s";
    // Room for the count of those left out, however many follow.
    const std::string more_room = " (and 9999 more)";
    // The first check goes in whatever its length and is cut at the end. Once one does not fit,
    // later ones are only counted, even if shorter, so no check is skipped in mid-list.
    if (full || (shown > 0 && line.size() + 1 + item.size() + more_room.size() > width)) {
      full = true;
      continue;
    }
    if (shown > 0) line += ',';
    line += item;
    ++shown;
  }
  if (waiting == 0) return {};
  if (waiting > shown) line += " (and " + std::to_string(waiting - shown) + " more)";
  if (line.size() > width) line.resize(width);
  return line;
}

}  // namespace harness::detail
