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
#include "selftest/selftest.h"
#include "selftest/table.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace selftest {

namespace {

namespace fs = std::filesystem;

// Where, when set, each row also leaves its run's reports (ROW.json or ROW.txt, and ROW.xml) for
// other readers.
constexpr const char* REPORTS_VARIABLE = "HANDOFF_SELF_TEST_REPORTS";
constexpr int ROWS_FAILED_STATUS = 101;
// Rows in flight before any has ended, and at the most: the pacing finds how many the machine
// bears in between.
constexpr std::size_t INITIAL_ROWS_AT_ONCE = 2;
constexpr std::size_t MOST_ROWS_AT_ONCE = 64;

// How a row that ran ended, as the row itself recorded it.
enum class RowEnd { not_run, running, held, held_alone, did_not_hold };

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

// Ends the daemons of a run, whatever the row's outcome.
class DaemonReaper {
 public:
  explicit DaemonReaper(fs::path tmpdir) : tmpdir_(std::move(tmpdir)) {}
  // A copy would end the same directory's daemons again, at the end of its own life.
  DaemonReaper(const DaemonReaper&) = delete;
  DaemonReaper& operator=(const DaemonReaper&) = delete;
  ~DaemonReaper() { end_daemons(tmpdir_); }

 private:
  fs::path tmpdir_;
};

// What the run left in its temporary directory, and its processes still running.
std::vector<std::string> left_behind(const fs::path& tmpdir) {
  std::vector<std::string> faults;
  // With an error code the iterator's constructor yields an empty range on failure instead of
  // throwing, so the failure becomes a fault of the row and the search for processes still
  // follows.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(tmpdir, error)) {
    faults.push_back("left in the run's temporary directory: " +
                     base::path_text(entry.path().filename()));
  }
  if (error) faults.push_back("cannot list the run's temporary directory: " + error.message());
  if (const auto processes = processes_left_behind(tmpdir)) {
    for (const std::string& process : *processes) faults.push_back("still running: " + process);
  }
  return faults;
}

void keep_reports(const Row& row, const RunFacts& run) {
  const char* dir = std::getenv(REPORTS_VARIABLE);
  if (dir == nullptr || *dir == '\0') return;
  const auto path = base::path_from_text(dir);
  if (!path) harness::fail(std::string(REPORTS_VARIABLE) + " names no path: " + dir);
  const std::string name(row.name());
  support::write_file_or_fail(
      *path / (name + (run.format == StdoutFormat::json ? ".json" : ".txt")), run.stdout_report);
  support::write_file_or_fail(*path / (name + ".xml"), run.junit_report);
}

// Where the rows take turns, for the whole program: a row's run is paced as the machine bears it,
// and one whose run fell foul only of time is run again alone.
RowGate& gate() {
  static RowGate rows(INITIAL_ROWS_AT_ONCE, MOST_ROWS_AT_ONCE);
  return rows;
}

// What rows of one kind do, for the pacing: the same checks.
std::string kind_of(const Row& row) {
  return row.thorough ? "thorough " + std::string(row.selection) : "checks";
}

// Runs the check program as the row says and judges what it gave.
Verdict judged_run(const RowRun& bound, bool alone) {
  const Row& row = *bound.row;
  const support::TempDir run_tmpdir = support::TempDir::create_or_fail();
  const support::TempDir reports = support::TempDir::create_or_fail();
  const fs::path& tmpdir = run_tmpdir.path();
  std::optional<DaemonReaper> reaper;
  if (row.list_leaves_daemon && DAEMONS_OUTLIVE_THE_RUN) reaper.emplace(tmpdir);

  RowRunPlan plan;
  plan.program = base::program_file();
  plan.kerv = faulty_kerv();
  plan.tmpdir = tmpdir;
  plan.junit_file = reports.path() / "report.xml";
  plan.fault = faulty_kerv::name_of(row.fault);
  plan.planted_in = row.planted_in;
  plan.check_count = bound.checks.size();
  plan.format = row.format;
  plan.thorough = row.thorough;
  plan.selection = row.selection;
  plan.seed = harness::run_seed();
  support::CliCommand command = row_command(plan);
  if (row.list_leaves_daemon) command.arg("--show-output");
  const support::RunOutput output = [&] {
    const RowGate::Pass pass(gate(), kind_of(row), !row.waits_out_a_limit, alone);
    return command.output();
  }();
  if (!output) harness::fail("cannot run this program: " + output.error.message());
  if (output.result->timed_out) {
    return {{"the check program did not end within " + std::to_string(ROW_RUN_LIMIT.count()) +
             " minutes; stderr: " + abbreviated(output.result->stderr_bytes)},
            true};
  }

  RunFacts run;
  run.code = output.result->code;
  run.elapsed = output.result->elapsed;
  run.format = row.format;
  run.stdout_report = output.result->stdout_bytes;
  run.junit_report = base::read_text(plan.junit_file).value_or("");
  run.kerv = faulty_kerv();
  if (row.list_leaves_daemon) run.daemons_left = daemons_left_behind(tmpdir);
  Verdict verdict = judge(row, run, bound.checks, DAEMONS_OUTLIVE_THE_RUN);
  reaper.reset();
  for (std::string& fault : left_behind(tmpdir)) {
    verdict.faults.push_back(std::move(fault));
    verdict.busy_machine = false;
  }
  keep_reports(row, run);
  return verdict;
}

std::string listed(std::string_view head, const std::vector<std::string>& faults) {
  std::string text(head);
  for (const std::string& fault : faults) text += "\n  " + fault;
  return text;
}

// The row's run, and when what it missed may come from a machine too busy for its time limits,
// the same run again with no other row beside it, whose verdict stands. The end it records.
RowEnd run_and_judge(const RowRun& bound) {
  const Verdict first = judged_run(bound, false);
  if (first.faults.empty()) return RowEnd::held;
  if (!first.busy_machine) harness::fail(listed("the row does not hold:", first.faults));
  const std::string beside = listed(
      "the run beside other rows missed its row only where a busy machine could make it miss:",
      first.faults);
  const Verdict again = judged_run(bound, true);
  if (!again.faults.empty()) {
    harness::fail(listed("the row does not hold, run alone either:", again.faults) + "\n" + beside);
  }
  harness::check_output(beside + "\nrun again alone, it held\n");
  return RowEnd::held_alone;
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

// "faults caught on this system: 50 of 50; rows without a fault to catch that held: 17 of 17",
// from the rows' own records.
std::string caught_line(std::span<const harness::Entry* const> selected,
                        std::span<const harness::Entry* const> /*passed*/) {
  std::ptrdiff_t faults = 0;
  std::ptrdiff_t caught = 0;
  std::ptrdiff_t held_without = 0;
  std::ptrdiff_t held_alone = 0;
  for (const harness::Entry* entry : selected) {
    const auto& bound = *static_cast<const RowRun*>(entry->row);
    const bool expects_failures = !bound.row->failures.empty();
    const RowEnd end = bound.end.load();
    const bool held = end == RowEnd::held || end == RowEnd::held_alone;
    faults += expects_failures ? 1 : 0;
    caught += expects_failures && held ? 1 : 0;
    held_without += !expects_failures && held ? 1 : 0;
    held_alone += end == RowEnd::held_alone ? 1 : 0;
  }
  const auto others = static_cast<std::ptrdiff_t>(selected.size()) - faults;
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
      .entries_noun = "rows",
      .summary_line = &caught_line,
  };
  return rows;
}

int rows_verdict() {
  const auto& runs = row_runs();
  if (!runs) return 0;
  for (std::size_t i = 0; i < table().size(); ++i) {
    const RowEnd end = runs[i].end.load();
    if (end == RowEnd::running || end == RowEnd::did_not_hold) return ROWS_FAILED_STATUS;
  }
  return 0;
}

}  // namespace selftest
