#pragma once

#include <chrono>
#include <optional>

namespace support::detail {

// When a run of a program waits, ends the process tree and stops reading its output, decided once
// for every system. Told the running time since the start, whether the program has exited and
// whether one of its output streams is still open, it answers what the runner does next; the
// runner only waits, reads and ends processes. Pure: no clock, no process, no pipe.
class RunPolicy {
 public:
  using Duration = std::chrono::steady_clock::duration;  // running time since the run started

  enum class Action {
    wait,       // wait for output, the exit or a cancellation, at most until `until` when set
    end_tree,   // end the program and everything it started
    take_held,  // take what the pipes hold now, close them, and tell taken() what was found
    done,       // the program exited and its output has ended or was given up
  };

  struct Step {
    Action action = Action::wait;
    std::optional<Duration> until;  // with wait: when to ask again, even without an event

    // How long to wait at `now` for the moment `until`: none for no bound. Rounded up, so the
    // runner does not wake just before the moment and spin; at most a minute, which every
    // system's wait call can take.
    std::optional<std::chrono::milliseconds> timeout(Duration now) const noexcept;
  };

  // What the run came to, for its result.
  struct Outcome {
    bool timed_out = false;          // the time limit fell and the tree was ended
    bool ended_running = false;      // the program had not exited when the limit ended the tree
    bool leaked = false;             // after the exit, something the program left held its output
    bool streams_abandoned = false;  // after the limit, something out of reach held its output
  };

  // exit_grace: how long the output may stay open after the exit; stream_grace: how long after the
  // tree was ended at the time limit.
  RunPolicy(std::optional<Duration> time_limit, Duration exit_grace, Duration stream_grace) noexcept
      : time_limit_(time_limit), exit_grace_(exit_grace), stream_grace_(stream_grace) {}

  // What to do at running time `now`.
  Step next(Duration now, bool exited, bool streams_open) noexcept;

  // After take_held: whether some stream was still held open by a writer (it had not ended).
  void taken(bool still_held) noexcept;

  const Outcome& outcome() const noexcept { return outcome_; }

 private:
  std::optional<Duration> time_limit_;
  Duration exit_grace_;
  Duration stream_grace_;
  std::optional<Duration> reading_ends_;  // when reading stops while a stream stays open
  bool leak_to_end_ = false;              // a leak was found and its tree is not yet ended
  Outcome outcome_;
};

}  // namespace support::detail
