/*
 * Settles how rows ended from the verdicts on their runs, keeping no state between calls. One
 * function decides a single row from one or two verdicts; the ends then give the exit status and
 * the summary line.
 */
#include "selftest/row_outcome.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

namespace selftest {

namespace {

constexpr int ROWS_FAILED_STATUS = 101;

std::string listed(std::string_view head, const std::vector<std::string>& faults) {
  std::string text(head);
  for (const std::string& fault : faults) text += "\n  " + fault;
  return text;
}

// A row that held only alone counts as held in full.
bool held(RowEnd end) { return end == RowEnd::held || end == RowEnd::held_alone; }

}  // namespace

RowDecision decide_row(const Verdict& first, const std::optional<Verdict>& alone) {
  // The first verdict is settled before the second is looked at, so a good run alone cannot rescue
  // a miss that load does not explain.
  if (first.faults.empty()) return {RowEnd::held, {}, {}};
  if (!first.busy_machine) {
    return {RowEnd::did_not_hold, {}, listed("the row does not hold:", first.faults)};
  }
  std::string beside = listed(
      "the run beside other rows missed its row only where a busy machine could make it miss:",
      first.faults);
  // Here running asks for the run alone; a row left at this end fails rows_verdict.
  if (!alone) return {RowEnd::running, std::move(beside), {}};
  if (alone->faults.empty()) return {RowEnd::held_alone, std::move(beside), {}};
  // The text copies beside before the return moves it. The second verdict's busy_machine is not
  // consulted, so no third run is asked for.
  std::string failure =
      listed("the row does not hold, run alone either:", alone->faults) + "\n" + beside;
  return {RowEnd::did_not_hold, std::move(beside), std::move(failure)};
}

int rows_verdict(std::span<const RowEnd> ends) {
  // No ends, or only not_run ones, give 0.
  const bool failed = std::any_of(ends.begin(), ends.end(), [](RowEnd end) {
    return end == RowEnd::running || end == RowEnd::did_not_hold;
  });
  return failed ? ROWS_FAILED_STATUS : 0;
}

std::string caught_line(std::span<const RowTally> rows) {
  std::ptrdiff_t faults = 0;
  std::ptrdiff_t caught = 0;
  std::ptrdiff_t held_without = 0;
  std::ptrdiff_t held_alone = 0;
  // A held_alone row is counted twice, in its own group and in held_alone. With three fault rows
  // ending held, held_alone and did_not_hold, caught is 2 of 3 and held_alone is 1.
  for (const RowTally& row : rows) {
    faults += row.expects_failures ? 1 : 0;
    caught += row.expects_failures && held(row.end) ? 1 : 0;
    held_without += !row.expects_failures && held(row.end) ? 1 : 0;
    held_alone += row.end == RowEnd::held_alone ? 1 : 0;
  }
  const auto others = static_cast<std::ptrdiff_t>(rows.size()) - faults;
  std::string line = "faults caught on this system: " + std::to_string(caught) + " of " +
                     std::to_string(faults) +
                     "; rows without a fault to catch that held: " + std::to_string(held_without) +
                     " of " + std::to_string(others);
  if (held_alone > 0) {
    line += "; " + std::to_string(held_alone) + (held_alone == 1 ? " row" : " rows") +
            " held only when run again alone, the machine too busy beside other rows";
  }
  return line;
}

}  // namespace selftest
