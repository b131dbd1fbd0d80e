/*
 * Plays scripted runs against RunPolicy, with made-up running times in place of a clock, processes
 * and pipes. Each row of the first table builds one policy and puts its looks to it in order; the
 * policy remembers earlier looks, so a look makes sense only after those before it. As a runner
 * must, the loop reports back through taken() or asked() before it asks again, and it compares the
 * outcome once the looks are through. A second table checks how a step's moment becomes a bounded
 * wait in whole milliseconds.
 */
#include "support/run_policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace support::detail {
namespace {

using namespace std::chrono_literals;
using Action = RunPolicy::Action;
using std::chrono::milliseconds;

// Counted from the look that first sees the exit with a stream still open: exit seen at 10 ms,
// reading ends at 1010 ms.
constexpr milliseconds EXIT_GRACE_MS{1000};
// Counted from the end of the tree at the time limit: ended at 250 ms, reading ends at 2250 ms.
constexpr milliseconds STREAM_GRACE_MS{2000};

// Counted from the request to stop: asked at 100 ms, the tree ends at 600 ms. At the time limit
// the stream grace follows it, so asking at 250 ms gives 750 ms and then 2750 ms.
constexpr milliseconds STOP_GRACE_MS{500};

// One question put to the policy and the answer it must give. With take_held, `still_held` is
// what the runner then reports to taken(); with ask_to_stop, `delivered` what it reports to
// asked(). With `cancel`, the run is cancelled just before this look.
struct Look {
  // Running time since the start, not since the last look; several looks may share one moment, as
  // when the runner acts and asks again at once.
  milliseconds now;
  bool exited;
  bool streams_open;
  Action action;
  // An absolute running time like `now`. Left unset, the step must carry no bound, whatever its
  // action.
  std::optional<milliseconds> until = std::nullopt;
  bool still_held = false;
  // Needed on one look only, because the policy stays cancelled for the looks that follow.
  bool cancel = false;
  // False stands for a request that could not be sent; the next look must then get end_tree,
  // though the grace has hardly begun.
  bool delivered = true;
};

// One run from its first look to its outcome. `stop_grace` comes last and has a default, so rows
// without one can leave it out.
struct RunCase {
  std::string name;
  std::optional<milliseconds> time_limit;
  milliseconds exit_grace;
  std::vector<Look> looks;
  // `{}` expects all four flags to be false, which is also what the cancelled runs must give.
  RunPolicy::Outcome outcome;
  std::optional<milliseconds> stop_grace = std::nullopt;
};

TEST(RunPolicyTest, AnswersEachLookOfARun) {
  // Looks are filled by position: after the action come `until`, `still_held`, `cancel` and
  // `delivered`. So `std::nullopt, false, true` cancels the run before that look, and a further
  // `false` makes its request undeliverable.
  const std::vector<RunCase> runs = {
      {"exit with output ended: done, nothing to wait for before",
       std::nullopt,
       EXIT_GRACE_MS,
       {{0ms, false, true, Action::wait}, {5ms, true, false, Action::done}},
       {}},
      {"output ends within the exit grace",
       std::nullopt,
       EXIT_GRACE_MS,
       {{0ms, false, true, Action::wait},
        {10ms, true, true, Action::wait, 1010ms},
        {600ms, true, true, Action::wait, 1010ms},
        {700ms, true, false, Action::done}},
       {}},
      {"a late reader finds the output ended once it takes what is held: no leak",
       std::nullopt,
       EXIT_GRACE_MS,
       {{10ms, true, true, Action::wait, 1010ms},
        {1010ms, true, true, Action::take_held, std::nullopt, false},
        {1010ms, true, false, Action::done}},
       {}},
      {"output still held after the exit grace: a leak, and its tree ended once",
       std::nullopt,
       EXIT_GRACE_MS,
       {{10ms, true, true, Action::wait, 1010ms},
        {1500ms, true, true, Action::take_held, std::nullopt, true},
        {1500ms, true, false, Action::end_tree},
        {1500ms, true, false, Action::done}},
       {.leaked = true}},
      {"no exit grace: reading stops at the exit",
       std::nullopt,
       0ms,
       {{10ms, true, true, Action::take_held, std::nullopt, true},
        {10ms, true, false, Action::end_tree},
        {10ms, true, false, Action::done}},
       {.leaked = true}},
      {"the time limit ends a running program; its output gets the stream grace",
       250ms,
       EXIT_GRACE_MS,
       {{0ms, false, true, Action::wait, 250ms},
        {250ms, false, true, Action::end_tree},
        {251ms, false, true, Action::wait, 2250ms},
        // The exit after the kill gives no later exit grace.
        {260ms, true, true, Action::wait, 2250ms},
        {2250ms, true, true, Action::take_held, std::nullopt, false},
        {2250ms, true, false, Action::done}},
       {.timed_out = true, .ended_running = true}},
      {"output held past the stream grace is abandoned, and no tree is ended again",
       250ms,
       EXIT_GRACE_MS,
       {{300ms, false, true, Action::end_tree},
        {2300ms, true, true, Action::take_held, std::nullopt, true},
        {2300ms, true, false, Action::done}},
       {.timed_out = true, .ended_running = true, .streams_abandoned = true}},
      {"after the kill with the output ended, the exit alone is waited for",
       250ms,
       EXIT_GRACE_MS,
       {{250ms, false, true, Action::end_tree},
        {255ms, false, false, Action::wait},
        {260ms, true, false, Action::done}},
       {.timed_out = true, .ended_running = true}},
      {"the limit falls in the exit grace: the earlier moment is waited for, then the tree ends",
       250ms,
       EXIT_GRACE_MS,
       {{100ms, true, true, Action::wait, 250ms},
        {250ms, true, true, Action::end_tree},
        {250ms, true, true, Action::wait, 2250ms}},
       {.timed_out = true}},
      {"an exit grace shorter than the time left is waited for first",
       5000ms,
       EXIT_GRACE_MS,
       {{100ms, true, true, Action::wait, 1100ms}},
       {}},
      {"a run complete before anyone looked is done, whatever the limit",
       250ms,
       EXIT_GRACE_MS,
       {{300ms, true, false, Action::done}},
       {}},
      {"cancelled: the tree ends at once, and the exit is all that is waited for",
       std::nullopt,
       EXIT_GRACE_MS,
       {{100ms, false, true, Action::end_tree, std::nullopt, false, true},
        {101ms, false, true, Action::wait},
        {110ms, true, true, Action::done}},
       {}},
      {"cancelled in the exit grace: what is left of the tree goes, then done",
       std::nullopt,
       EXIT_GRACE_MS,
       {{10ms, true, true, Action::wait, 1010ms},
        {20ms, true, true, Action::end_tree, std::nullopt, false, true},
        {20ms, true, true, Action::done}},
       {}},
      {"cancelled with a stop grace: asked first; it ends by itself, then its tree goes",
       std::nullopt,
       EXIT_GRACE_MS,
       {{100ms, false, true, Action::ask_to_stop, std::nullopt, false, true},
        {101ms, false, true, Action::wait, 600ms},
        {300ms, true, true, Action::end_tree},
        {300ms, true, true, Action::done}},
       {},
       STOP_GRACE_MS},
      {"cancelled with a stop grace it outlasts: the tree ends when the grace is over",
       std::nullopt,
       EXIT_GRACE_MS,
       {{100ms, false, true, Action::ask_to_stop, std::nullopt, false, true},
        {600ms, false, true, Action::end_tree},
        {601ms, false, true, Action::wait},
        {610ms, true, false, Action::done}},
       {},
       STOP_GRACE_MS},
      {"a request to stop that cannot be sent: the tree ends at once",
       std::nullopt,
       EXIT_GRACE_MS,
       {{100ms, false, true, Action::ask_to_stop, std::nullopt, false, true, false},
        {101ms, false, true, Action::end_tree}},
       {},
       STOP_GRACE_MS},
      {"the time limit with a stop grace: asked, then ended, its output given the stream grace",
       250ms,
       EXIT_GRACE_MS,
       {{250ms, false, true, Action::ask_to_stop},
        {260ms, false, true, Action::wait, 750ms},
        {750ms, false, true, Action::end_tree},
        {760ms, true, true, Action::wait, 2750ms}},
       {.timed_out = true, .ended_running = true},
       STOP_GRACE_MS},
      {"the time limit with a stop grace, the program ends when asked: its tree goes, then done",
       250ms,
       EXIT_GRACE_MS,
       {{250ms, false, true, Action::ask_to_stop},
        {300ms, true, false, Action::end_tree},
        {300ms, true, false, Action::done}},
       {.timed_out = true, .ended_running = true},
       STOP_GRACE_MS},
      {"a stop grace asks only a program still running: one that exited has its tree ended",
       250ms,
       EXIT_GRACE_MS,
       {{100ms, true, true, Action::wait, 250ms}, {250ms, true, true, Action::end_tree}},
       {.timed_out = true},
       STOP_GRACE_MS},
  };
  for (const RunCase& run : runs) {
    SCOPED_TRACE(run.name);
    // An unset grace must stay unset, not become zero: it means that the tree is ended without
    // asking first.
    const auto stop_grace =
        run.stop_grace ? std::optional<RunPolicy::Duration>(*run.stop_grace) : std::nullopt;
    // A new policy for each row, since what it remembers of one run would change its answers in
    // the next.
    RunPolicy policy(run.time_limit, run.exit_grace, STREAM_GRACE_MS, stop_grace);
    for (const Look& look : run.looks) {
      SCOPED_TRACE("at " + std::to_string(look.now.count()) + " ms");
      // Comes before next(), so that this same look already answers the cancellation with end_tree
      // or ask_to_stop.
      if (look.cancel) policy.cancel();
      const RunPolicy::Step step = policy.next(look.now, look.exited, look.streams_open);
      EXPECT_EQ(step.action, look.action);
      EXPECT_EQ(step.until,
                look.until ? std::optional<RunPolicy::Duration>(*look.until) : std::nullopt);
      // Goes by the action the policy gave, not the one the row expects. After the exit grace, a
      // report of true must make the next look end_tree, and false must make it done.
      if (step.action == Action::take_held) policy.taken(look.still_held);
      // The answer decides the next look: delivered at 100 ms, the look at 101 ms waits until 600
      // ms; not delivered, it ends the tree.
      if (step.action == Action::ask_to_stop) policy.asked(look.delivered);
    }
    // The flags build up over the looks, so they are read only after the last one.
    EXPECT_EQ(policy.outcome().timed_out, run.outcome.timed_out);
    EXPECT_EQ(policy.outcome().ended_running, run.outcome.ended_running);
    EXPECT_EQ(policy.outcome().leaked, run.outcome.leaked);
    EXPECT_EQ(policy.outcome().streams_abandoned, run.outcome.streams_abandoned);
  }
}

TEST(RunPolicyTest, WaitsUntilTheMomentRoundedUpAndBounded) {
  struct Row {
    std::optional<RunPolicy::Duration> until;
    RunPolicy::Duration now;
    std::optional<milliseconds> timeout;
  };
  // The moment now or already past gives 0 ms, not a negative wait. From 98.5 ms to 100 ms is 1.5
  // ms, rounded up to 2 ms, and ten minutes are cut to 60 s.
  const Row rows[] = {
      {std::nullopt, 5ms, std::nullopt},
      {100ms, 100ms, 0ms},
      {100ms, 150ms, 0ms},
      {100ms, 98500us, 2ms},  // never short of the moment, or the runner wakes early and spins
      {10min, 0ms, 60s},
  };
  for (const Row& row : rows) {
    // Shown in microseconds, because 98500 us would lose its half millisecond otherwise.
    SCOPED_TRACE(
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(row.now).count()) +
        " us");
    const RunPolicy::Step step{Action::wait, row.until};
    // An unset timeout and 0 ms are different answers: the first waits without a bound, the second
    // not at all.
    EXPECT_EQ(step.timeout(row.now), row.timeout);
  }
}

}  // namespace
}  // namespace support::detail
