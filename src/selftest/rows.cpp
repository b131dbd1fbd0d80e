// The self-test's rows as entries of the harness, each running this program against the faulty
// kerv, bound to the object that records how they ended and gives the self-test's own verdict.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/own_program.h"
#include "base/path_text.h"
#include "harness/check.h"
#include "selftest/judge.h"
#include "selftest/row_gate.h"
#include "selftest/row_outcome.h"
#include "selftest/row_run.h"
#include "selftest/selftest.h"
#include "selftest/table.h"
#include "support/helper_programs.h"

namespace selftest {

namespace {

// Rows in flight before any has ended, and at the most: the pacing finds how many the machine
// bears in between.
constexpr std::size_t INITIAL_ROWS_AT_ONCE = 2;
constexpr std::size_t MOST_ROWS_AT_ONCE = 64;

// FAULTY_KERV_BUILT_IN as the running program finds it, whether or not anything is there; empty
// when a relative one has no program folder to be taken against.
std::string default_faulty_kerv() {
  const auto place = base::path_from_text(FAULTY_KERV_BUILT_IN);
  if (!place) return std::string(FAULTY_KERV_BUILT_IN);
  return base::path_text(support::beside_program(base::program_file(), *place));
}

// The checks that a row's run runs: the program's own, with the contract checks for a thorough
// row, as many as its selection names, less those its skipping names.
std::vector<const harness::Entry*> checks_of_row(const Row& row,
                                                 std::span<const harness::Entry* const> checks,
                                                 std::span<const harness::Entry* const> contract) {
  std::vector<const harness::Entry*> chosen(checks.begin(), checks.end());
  if (row.thorough) chosen.insert(chosen.end(), contract.begin(), contract.end());
  std::erase_if(chosen, [&row](const harness::Entry* entry) {
    return entry->name.find(row.selection) == std::string_view::npos ||
           (!row.skipping.empty() && entry->name.find(row.skipping) != std::string_view::npos);
  });
  return chosen;
}

}  // namespace

// The rows bound to the harness's entries, and what they share while they run: the gate at which
// they take turns, and the faulty kerv.exe that --kerv or the default chose.
class SelfTest::Rows {
 public:
  Rows(std::span<const harness::Entry* const> checks,
       std::span<const harness::Entry* const> contract);
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  const harness::FlaggedRegistry& registry() const noexcept { return registry_; }
  int verdict() const;

 private:
  // One row as the harness runs it: the row, the checks its runs must show it against, and its own
  // record of how it ended, which the self-test's verdict reads apart from the harness's report.
  struct RowRun {
    Rows* rows = nullptr;
    const Row* row = nullptr;
    std::vector<const harness::Entry*> checks;
    mutable std::atomic<RowEnd> end{RowEnd::not_run};
  };

  // The body of every row. It records its own end before the harness learns of it.
  static void run_row(const RowRun& bound);
  // The row's run, and when what it missed may come from a machine too busy for its time limits,
  // the same run again with no other row beside it, whose verdict stands (decide_row). The end it
  // records.
  RowEnd run_and_judge(const RowRun& bound);
  // The summary line of the selected rows, from their own records.
  std::string caught_line_of(std::span<const harness::Entry* const> selected) const;

  std::unique_ptr<RowRun[]> runs_;
  std::vector<harness::Entry> entries_;
  std::vector<const harness::Entry*> pointers_;
  // Where the rows take turns: a row's run is paced as the machine bears it, and one whose run
  // fell foul only of time is run again alone.
  RowGate gate_{INITIAL_ROWS_AT_ONCE, MOST_ROWS_AT_ONCE};
  // Chosen before any row starts.
  std::string faulty_kerv_;
  harness::Subject subject_;
  harness::FlaggedRegistry registry_;
};

SelfTest::Rows::Rows(std::span<const harness::Entry* const> checks,
                     std::span<const harness::Entry* const> contract)
    : subject_{"kerv", "kerv.exe", "Run the checks against this kerv.exe, which commits the faults",
               &default_faulty_kerv, [this](std::string path) { faulty_kerv_ = std::move(path); }} {
  const std::vector<Row>& rows = table();
  runs_ = std::make_unique<RowRun[]>(rows.size());
  entries_.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RowRun& bound = runs_[i];
    bound.rows = this;
    bound.row = &rows[i];
    bound.checks = checks_of_row(rows[i], checks, contract);
    entries_.push_back(harness::row_entry<RowRun, &Rows::run_row>(
        bound, rows[i].name(), rows[i].where.file_name(), rows[i].where.line()));
  }
  pointers_.reserve(entries_.size());
  for (const harness::Entry& entry : entries_) pointers_.push_back(&entry);
  registry_ = {
      .flag = "self-test",
      .help =
          "Run the fault table instead of the checks: a row per fault, each running this program "
          "against the faulty kerv.exe shipped with it (or the one --kerv names) and passing only "
          "when exactly the checks meant to catch that fault fail, with their messages. Filters, "
          "--list and the report options apply to the rows",
      .entries = pointers_,
      .use = harness::FlaggedRegistry::Use::instead,
      .subject = &subject_,
      .default_description = "the faulty kerv.exe",
      .entries_noun = "rows",
      .summary_line =
          [this](std::span<const harness::Entry* const> selected,
                 std::span<const harness::Entry* const> /*passed*/) {
            return caught_line_of(selected);
          },
  };
}

void SelfTest::Rows::run_row(const RowRun& bound) {
  bound.end.store(RowEnd::running);
  try {
    bound.end.store(bound.rows->run_and_judge(bound));
  } catch (...) {
    bound.end.store(RowEnd::did_not_hold);
    throw;
  }
}

RowEnd SelfTest::Rows::run_and_judge(const RowRun& bound) {
  const Verdict first = run_row_once(*bound.row, bound.checks, faulty_kerv_, gate_, false);
  RowDecision decision = decide_row(first, std::nullopt);
  if (decision.end == RowEnd::running) {
    harness::run_again_after(decision.beside);
    decision = decide_row(first, run_row_once(*bound.row, bound.checks, faulty_kerv_, gate_, true));
  }
  if (decision.end == RowEnd::did_not_hold) harness::fail(decision.failure);
  if (decision.end == RowEnd::held_alone) {
    harness::check_output(decision.beside + "\nrun again alone, it held\n");
  }
  return decision.end;
}

std::string SelfTest::Rows::caught_line_of(std::span<const harness::Entry* const> selected) const {
  std::vector<RowTally> tallies;
  tallies.reserve(selected.size());
  for (const harness::Entry* entry : selected) {
    const auto at = std::find(pointers_.begin(), pointers_.end(), entry);
    if (at == pointers_.end()) continue;  // not a row: the harness selects among the rows alone
    const RowRun& bound = runs_[static_cast<std::size_t>(at - pointers_.begin())];
    tallies.push_back({!bound.row->failures.empty(), bound.end.load()});
  }
  return caught_line(tallies);
}

int SelfTest::Rows::verdict() const {
  std::vector<RowEnd> ends;
  ends.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) ends.push_back(runs_[i].end.load());
  return rows_verdict(ends);
}

SelfTest::SelfTest(std::span<const harness::Entry* const> checks,
                   std::span<const harness::Entry* const> contract)
    : rows_(std::make_unique<Rows>(checks, contract)) {}

SelfTest::~SelfTest() = default;

const harness::FlaggedRegistry& SelfTest::registry() const noexcept { return rows_->registry(); }

int SelfTest::verdict() const { return rows_->verdict(); }

}  // namespace selftest
