#include "selftest/row_run.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_text.h"
#include "base/own_program.h"
#include "base/path_text.h"
#include "faulty_kerv/faults.h"
#include "harness/check.h"
#include "selftest/platform.h"
#include "selftest/row_command.h"
#include "selftest/row_hook.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace selftest {

namespace {

namespace fs = std::filesystem;

// Where, when set, each row also leaves its run's reports (ROW.json or ROW.txt, and ROW.xml) for
// other readers.
constexpr const char* REPORTS_VARIABLE = "HANDOFF_SELF_TEST_REPORTS";

// Ends what the row's fault left on purpose (its hook's clean-up), whatever the row's outcome.
class HookCleanUp {
 public:
  HookCleanUp(const RowHook* hook, fs::path tmpdir) : hook_(hook), tmpdir_(std::move(tmpdir)) {}
  HookCleanUp(const HookCleanUp&) = delete;
  HookCleanUp& operator=(const HookCleanUp&) = delete;
  ~HookCleanUp() { clean_up(); }

  void clean_up() {
    if (hook_ != nullptr && hook_->clean_up != nullptr) hook_->clean_up(tmpdir_);
    hook_ = nullptr;
  }

 private:
  const RowHook* hook_;
  fs::path tmpdir_;
};

// What the run left in its temporary directory, and its processes still running.
std::vector<std::string> left_behind(const fs::path& tmpdir) {
  std::vector<std::string> faults;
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

// The row as a run of `seed` must show it: its generated cases' failures beside its others.
Row with_seeded_failures(const Row& row, std::uint64_t seed) {
  Row judged = row;
  if (row.seeded_failures != nullptr) judged.failures.merge(row.seeded_failures(seed));
  return judged;
}

// What rows of one kind do, for the pacing: the same checks.
std::string kind_of(const Row& row) {
  return row.thorough ? "thorough " + std::string(row.selection) : "checks";
}

}  // namespace

Verdict run_row_once(const Row& row, std::span<const harness::Entry* const> checks,
                     const std::string& kerv, RowGate& gate, bool alone) {
  const support::TempDir run_tmpdir = support::TempDir::create_or_fail();
  const support::TempDir reports = support::TempDir::create_or_fail();
  const fs::path& tmpdir = run_tmpdir.path();
  HookCleanUp hook_clean_up(row.hook, tmpdir);

  RowRunPlan plan;
  plan.program = base::program_file();
  plan.kerv = kerv;
  plan.tmpdir = tmpdir;
  plan.junit_file = reports.path() / "report.xml";
  plan.fault = faulty_kerv::name_of(row.fault);
  plan.planted_in = row.planted_in;
  plan.check_count = checks.size();
  plan.format = row.format;
  plan.thorough = row.thorough;
  plan.selection = row.selection;
  plan.skipping = row.skipping;
  plan.seed = harness::run_seed();
  support::CliCommand command = row_command(plan);
  if (row.hook != nullptr) {
    for (const std::string_view argument : row.hook->arguments) command.arg(std::string(argument));
  }
  const support::RunOutput output = [&] {
    const RowGate::Pass pass(gate, kind_of(row), !row.waits_out_a_limit, alone);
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
  run.kerv = kerv;
  if (row.hook != nullptr && row.hook->observe != nullptr) row.hook->observe(tmpdir, run);
  Verdict verdict = judge(with_seeded_failures(row, plan.seed), run, checks);
  hook_clean_up.clean_up();
  for (std::string& fault : left_behind(tmpdir)) {
    verdict.faults.push_back(std::move(fault));
    verdict.busy_machine = false;
  }
  keep_reports(row, run);
  return verdict;
}

}  // namespace selftest
