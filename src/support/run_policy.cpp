#include "support/run_policy.h"

#include <algorithm>

namespace support::detail {

std::optional<std::chrono::milliseconds> RunPolicy::Step::timeout(Duration now) const noexcept {
  using std::chrono::milliseconds;
  if (!until) return std::nullopt;
  if (*until <= now) return milliseconds{0};
  return std::min(std::chrono::ceil<milliseconds>(*until - now), milliseconds{60'000});
}

RunPolicy::Step RunPolicy::next(Duration now, bool exited, bool streams_open) noexcept {
  if (leak_to_end_) {
    // The program is gone and something it left holds its output: what is still in its tree
    // goes now (a process that left the tree is out of reach and keeps the pipes).
    leak_to_end_ = false;
    return {Action::end_tree, std::nullopt};
  }
  if (exited && !streams_open) return {Action::done, std::nullopt};
  if (time_limit_ && !outcome_.timed_out && now >= *time_limit_) {
    // Ending the whole tree also ends what the program started, which may hold the pipes; those
    // get stream_grace from here, whatever grace the exit gave before.
    outcome_.timed_out = true;
    outcome_.ended_running = !exited;
    reading_ends_ = now + stream_grace_;
    return {Action::end_tree, std::nullopt};
  }
  if (exited && !reading_ends_) reading_ends_ = now + exit_grace_;
  if (streams_open && reading_ends_ && now >= *reading_ends_) {
    // Reading stops here, but not before what is in the pipes: a reader held up (a loaded
    // machine, a busy system server) must not lose what the program wrote, nor call a stream
    // that ended held.
    return {Action::take_held, std::nullopt};
  }
  Step wait{Action::wait, std::nullopt};
  if (time_limit_ && !outcome_.timed_out) wait.until = time_limit_;
  if (streams_open && reading_ends_) {
    wait.until = wait.until ? std::min(*wait.until, *reading_ends_) : *reading_ends_;
  }
  return wait;
}

void RunPolicy::taken(bool still_held) noexcept {
  if (!still_held) return;
  if (outcome_.timed_out) {
    outcome_.streams_abandoned = true;
  } else {
    outcome_.leaked = true;
    leak_to_end_ = true;
  }
}

}  // namespace support::detail
