#include "support/run_policy.h"

#include <algorithm>

namespace support::detail {

std::optional<std::chrono::milliseconds> RunPolicy::Step::timeout(Duration now) const noexcept {
  using std::chrono::milliseconds;
  if (!until) return std::nullopt;
  if (*until <= now) return milliseconds{0};
  return std::min(std::chrono::ceil<milliseconds>(*until - now), milliseconds{60'000});
}

std::optional<RunPolicy::Step> RunPolicy::stopping(Duration now, bool exited) noexcept {
  switch (stop_) {
    case Stop::none:
      if (stop_grace_ && !exited) {
        stop_ = Stop::asked;
        tree_ends_ = now + *stop_grace_;
        return Step{Action::ask_to_stop, std::nullopt};
      }
      break;
    case Stop::asked:
      // Once the program is gone, what it left in its tree goes too.
      if (!exited && now < tree_ends_) return std::nullopt;
      break;
    case Stop::ended:
      return std::nullopt;
  }
  stop_ = Stop::ended;
  return Step{Action::end_tree, std::nullopt};
}

RunPolicy::Step RunPolicy::next(Duration now, bool exited, bool streams_open) noexcept {
  if (leak_to_end_) {
    // The program is gone and something it left holds its output: what is still in its tree
    // goes now (a process that left the tree is out of reach and keeps the pipes).
    leak_to_end_ = false;
    return {Action::end_tree, std::nullopt};
  }
  if (cancelled_) {
    if (const auto step = stopping(now, exited)) return *step;
    if (exited) return {Action::done, std::nullopt};
    Step wait{Action::wait, std::nullopt};
    if (stop_ == Stop::asked) wait.until = tree_ends_;
    return wait;
  }
  // A program asked to stop at the time limit still has its tree ended once it is gone.
  if (exited && !streams_open && stop_ != Stop::asked) return {Action::done, std::nullopt};
  if (time_limit_ && !outcome_.timed_out && now >= *time_limit_) {
    outcome_.timed_out = true;
    outcome_.ended_running = !exited;
  }
  if (outcome_.timed_out) {
    if (const auto step = stopping(now, exited)) {
      // Ending the whole tree also ends what the program started, which may hold the pipes;
      // those get stream_grace from here, whatever grace the exit gave before.
      if (step->action == Action::end_tree) reading_ends_ = now + stream_grace_;
      return *step;
    }
  }
  if (exited && !reading_ends_) reading_ends_ = now + exit_grace_;
  if (streams_open && reading_ends_ && now >= *reading_ends_) {
    // Reading stops here, but not before what is in the pipes: a reader held up (a loaded
    // machine, a busy system server) must not lose what the program wrote, nor call a stream
    // that ended held.
    return {Action::take_held, std::nullopt};
  }
  Step wait{Action::wait, std::nullopt};
  const auto no_later_than = [&wait](Duration moment) {
    wait.until = wait.until ? std::min(*wait.until, moment) : moment;
  };
  if (time_limit_ && !outcome_.timed_out) no_later_than(*time_limit_);
  if (stop_ == Stop::asked) no_later_than(tree_ends_);
  if (streams_open && reading_ends_) no_later_than(*reading_ends_);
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

void RunPolicy::asked(bool delivered) noexcept {
  if (!delivered) tree_ends_ = Duration::min();
}

}  // namespace support::detail
