#pragma once

#include <chrono>
#include <optional>

namespace support::detail {

// When a run of a program waits, asks it to stop, ends the process tree and stops reading its
// output, decided once for every system. Told the running time since the start, whether the
// program has exited and whether one of its output streams is still open, it answers what the
// runner does next; the runner only waits, reads, signals and ends processes. Pure: no clock, no
// process, no pipe.
class RunPolicy {
 public:
  using Duration = std::chrono::steady_clock::duration;  // running time since the run started

  enum class Action {
    wait,         // wait for output, the exit or a cancellation, at most until `until` when set
    ask_to_stop,  // ask the program to end by itself (then tell asked() whether that reached it)
    end_tree,     // end the program and everything it started
    take_held,    // take what the pipes hold now, close them, and tell taken() what was found
    done,         // the program exited and its output has ended or was given up (or, once
                  // cancelled, the program exited)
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
  // tree was ended at the time limit. stop_grace: when set, a program still running at the time
  // limit or at a cancellation is first asked to stop and given this long to end by itself (a
  // program that cleans up after itself, such as another check program), and only then is its
  // tree ended; without it the tree is ended at once.
  RunPolicy(std::optional<Duration> time_limit, Duration exit_grace, Duration stream_grace,
            std::optional<Duration> stop_grace = std::nullopt) noexcept
      : time_limit_(time_limit),
        exit_grace_(exit_grace),
        stream_grace_(stream_grace),
        stop_grace_(stop_grace) {}

  // What to do at running time `now`.
  Step next(Duration now, bool exited, bool streams_open) noexcept;

  // After take_held: whether some stream was still held open by a writer (it had not ended).
  void taken(bool still_held) noexcept;

  // After ask_to_stop: whether the request could be sent; when not, the tree is ended at once.
  void asked(bool delivered) noexcept;

  // The run is cancelled: the program is ended as at the time limit, and the run is over once it
  // has exited, its output no longer waited for.
  void cancel() noexcept { cancelled_ = true; }
  bool cancelled() const noexcept { return cancelled_; }

  const Outcome& outcome() const noexcept { return outcome_; }

 private:
  // The stop sequence of the time limit and of a cancellation: ask (with a stop grace), then end
  // the tree once the program exited or the grace is over. What to do now, if anything.
  std::optional<Step> stopping(Duration now, bool exited) noexcept;

  enum class Stop { none, asked, ended };

  std::optional<Duration> time_limit_;
  Duration exit_grace_;
  Duration stream_grace_;
  std::optional<Duration> stop_grace_;
  std::optional<Duration> reading_ends_;  // when reading stops while a stream stays open
  bool leak_to_end_ = false;              // a leak was found and its tree is not yet ended
  bool cancelled_ = false;
  Stop stop_ = Stop::none;
  Duration tree_ends_{};  // once asked: when the tree is ended if the program has not exited
  Outcome outcome_;
};

}  // namespace support::detail
