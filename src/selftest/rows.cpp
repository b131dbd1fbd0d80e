// The rows as entries of the harness, each running this program against the faulty kerv, and the
// self-test's own verdict on them.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_text.h"
#include "base/own_program.h"
#include "base/path_text.h"
#include "harness/check.h"
#include "selftest/faulty_kerv.h"
#include "selftest/judge.h"
#include "selftest/platform.h"
#include "selftest/row_command.h"
#include "selftest/row_gate.h"
#include "selftest/row_outcome.h"
#include "selftest/row_run.h"
#include "selftest/selftest.h"
#include "selftest/table.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace selftest {

namespace {

namespace fs = std::filesystem;

// Rows in flight before any has ended, and at the most: the pacing finds how many the machine
// bears in between.
constexpr std::size_t INITIAL_ROWS_AT_ONCE = 2;
constexpr std::size_t MOST_ROWS_AT_ONCE = 64;

// One row as the harness runs it: the row, the checks its runs must show it against, and its own
// record of how it ended, which the self-test's verdict reads apart from the harness's report.
struct RowRun {
  const Row* row = nullptr;
  std::vector<const harness::Entry*> checks;
  mutable std::atomic<RowEnd> end{RowEnd::not_run};
};

std::unique_ptr<RowRun[]>& row_runs() {
  static std::unique_ptr<RowRun[]> runs;
  return runs;
}

// Where the rows take turns, for the whole program: a row's run is paced as the machine bears it,
// and one whose run fell foul only of time is run again alone.
RowGate& gate() {
  static RowGate rows(INITIAL_ROWS_AT_ONCE, MOST_ROWS_AT_ONCE);
  return rows;
}

// The row's run, and when what it missed may come from a machine too busy for its time limits,
// the same run again with no other row beside it, whose verdict stands (decide_row). The end it
// records.
RowEnd run_and_judge(const RowRun& bound) {
  const Verdict first = run_row_once(*bound.row, bound.checks, faulty_kerv(), gate(), false);
  RowDecision decision = decide_row(first, std::nullopt);
  if (decision.end == RowEnd::running) {
    harness::run_again_after(decision.beside);
    decision =
        decide_row(first, run_row_once(*bound.row, bound.checks, faulty_kerv(), gate(), true));
  }
  if (decision.end == RowEnd::did_not_hold) harness::fail(decision.failure);
  if (decision.end == RowEnd::held_alone) {
    harness::check_output(decision.beside + "\nrun again alone, it held\n");
  }
  return decision.end;
}

// The body of every row. It records its own end before the harness learns of it.
void run_row(const RowRun& bound) {
  bound.end.store(RowEnd::running);
  try {
    bound.end.store(run_and_judge(bound));
  } catch (...) {
    bound.end.store(RowEnd::did_not_hold);
    throw;
  }
}

// The summary line of the selected rows, from their own records.
std::string selected_caught_line(std::span<const harness::Entry* const> selected,
                                 std::span<const harness::Entry* const> /*passed*/) {
  std::vector<RowTally> rows;
  rows.reserve(selected.size());
  for (const harness::Entry* entry : selected) {
    const auto& bound = *static_cast<const RowRun*>(entry->row);
    rows.push_back({!bound.row->failures.empty(), bound.end.load()});
  }
  return caught_line(rows);
}

// The checks that a row's run runs: the program's own, with the contract checks for a thorough
// row, as many as its selection names.
std::vector<const harness::Entry*> checks_of_row(const Row& row,
                                                 std::span<const harness::Entry* const> checks,
                                                 std::span<const harness::Entry* const> contract) {
  std::vector<const harness::Entry*> chosen(checks.begin(), checks.end());
  if (row.thorough) chosen.insert(chosen.end(), contract.begin(), contract.end());
  std::erase_if(chosen, [&row](const harness::Entry* entry) {
    return entry->name.find(row.selection) == std::string_view::npos;
  });
  return chosen;
}

}  // namespace

const harness::FlaggedRegistry& self_test(std::span<const harness::Entry* const> checks,
                                          std::span<const harness::Entry* const> contract) {
  static const std::vector<harness::Entry> entries = [checks, contract] {
    const std::vector<Row>& rows = table();
    row_runs() = std::make_unique<RowRun[]>(rows.size());
    std::vector<harness::Entry> made;
    made.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      RowRun& bound = row_runs()[i];
      bound.row = &rows[i];
      bound.checks = checks_of_row(rows[i], checks, contract);
      made.push_back(harness::row_entry<RowRun, &run_row>(
          bound, rows[i].name(), rows[i].where.file_name(), rows[i].where.line()));
    }
    return made;
  }();
  static const std::vector<const harness::Entry*> registry = [] {
    std::vector<const harness::Entry*> pointers;
    pointers.reserve(entries.size());
    for (const harness::Entry& entry : entries) pointers.push_back(&entry);
    return pointers;
  }();
  static const harness::FlaggedRegistry rows{
      .flag = "self-test",
      .help =
          "Run the fault table instead of the checks: a row per fault, each running this program "
          "against the faulty kerv.exe shipped with it (or the one --kerv names) and passing only "
          "when exactly the checks meant to catch that fault fail, with their messages. Filters, "
          "--list and the report options apply to the rows",
      .entries = registry,
      .use = harness::FlaggedRegistry::Use::instead,
      .subject = &FAULTY_KERV_SUBJECT,
      .default_description = "the faulty kerv.exe",
      .summary_line = &selected_caught_line,
  };
  return rows;
}

int rows_verdict() {
  const auto& runs = row_runs();
  if (!runs) return 0;
  std::vector<RowEnd> ends;
  for (std::size_t i = 0; i < table().size(); ++i) ends.push_back(runs[i].end.load());
  return rows_verdict(ends);
}

}  // namespace selftest
