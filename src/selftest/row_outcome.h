#pragma once

#include <optional>
#include <span>
#include <string>

#include "selftest/judge.h"

// What the self-test makes of its rows' runs, as pure units told what the runs gave: whether a
// row holds, is run again alone, or does not hold; the self-test's own verdict over the rows'
// ends; and the summary line of the text reports.
namespace selftest {

// How a row ended, as the row itself records it.
enum class RowEnd { not_run, running, held, held_alone, did_not_hold };

// The row's end after its runs so far, and what it says.
struct RowDecision {
  // held, held_alone or did_not_hold; running while the row must first be run again alone.
  RowEnd end = RowEnd::running;
  // What the run beside other rows missed, where only a busy machine could make it miss: said
  // when the row is run again alone, and by the row that then held.
  std::string beside;
  // Why the row does not hold, with every run's reasons.
  std::string failure;
};

// The decision after the row's run beside other rows (`first`) and, once that one missed only
// where a busy machine could make it miss, after its run alone (`alone`), whose verdict stands.
RowDecision decide_row(const Verdict& first, const std::optional<Verdict>& alone);

// The self-test's own verdict on its rows' ends, apart from the harness's report: 101 when a row
// that started did not hold (or never recorded its end), 0 otherwise, and when no row ran.
int rows_verdict(std::span<const RowEnd> ends);

// One row that ran, for the summary line: whether it expects failures of the checks (a fault to
// catch), and how it ended.
struct RowTally {
  bool expects_failures = false;
  RowEnd end = RowEnd::not_run;
};

// "faults caught on this system: C of F; rows without a fault to catch that held: H of O", and
// when some rows held only when run again alone, how many.
std::string caught_line(std::span<const RowTally> rows);

}  // namespace selftest
