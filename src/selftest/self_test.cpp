// The rows as entries of the harness, each running this program against the faulty kerv.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/own_program.h"
#include "base/path_text.h"
#include "checks/registry.h"
#include "harness/check.h"
#include "selftest/faulty_kerv.h"
#include "selftest/judge.h"
#include "selftest/platform.h"
#include "selftest/selftest.h"
#include "selftest/table.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace selftest {

namespace {

namespace fs = std::filesystem;

// Where, when set, each row also leaves its run's reports (ROW.json, ROW.xml) for other readers.
constexpr const char* REPORTS_VARIABLE = "HANDOFF_SELF_TEST_REPORTS";
// The checks mostly wait on the tool, so all of them run at once.
constexpr std::string_view CHECK_THREADS = "17";
// A safety net only: a sound run ends well within it.
constexpr std::chrono::minutes RUN_LIMIT{3};

// A file that cannot be opened reads as empty text, so a run that wrote no JUnit report still
// reaches judge. Binary mode keeps the line ends as they were written.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// Does nothing when the variable is unset or empty. A value that cannot be turned into a path
// fails the row instead of silently dropping the reports.
void keep_reports(std::string_view row, const RunFacts& run) {
  const char* dir = std::getenv(REPORTS_VARIABLE);
  if (dir == nullptr || *dir == '\0') return;
  const auto path = base::path_from_text(dir);
  if (!path) harness::fail(std::string(REPORTS_VARIABLE) + " names no path: " + dir);
  support::write_file_or_fail(*path / (std::string(row) + ".json"), run.json_report);
  support::write_file_or_fail(*path / (std::string(row) + ".xml"), run.junit_report);
}

// The body of every row: which row it is, the harness tells by the running entry's name.
void run_row() {
  const std::string_view name = harness::current_check_name();
  const Row* row = find_row(name);
  if (row == nullptr) harness::fail("no row named " + std::string(name));
  const support::TempDir run_tmpdir = support::TempDir::create_or_fail();
  // The JUnit report goes to a directory of its own: in the run's temporary directory, left_behind
  // would count it as something the run left.
  const support::TempDir reports = support::TempDir::create_or_fail();
  const fs::path& tmpdir = run_tmpdir.path();
  const fs::path junit_file = reports.path() / "report.xml";
  // Declared after run_tmpdir and so destroyed before it: on an early way out the daemons are
  // ended before the directory object is released.
  std::optional<DaemonReaper> reaper;
  if (row->list_leaves_daemon) reaper.emplace(tmpdir);

  // The command carries no --self-test, so the inner run executes the checks and not these rows
  // again.
  support::CliCommand command{base::program_file()};
  command.arg("--kerv");
  command.arg(faulty_kerv());
  // The inner run's temporary files are sent to this row's own directory, which is what
  // left_behind and the daemon search look at.
  for (const std::string& variable : temp_directory_variables()) {
    command.env(variable, base::path_text(tmpdir));
  }
  // Set even when empty, so that a KERV_FAULT of the caller's never reaches the sound row.
  command.env("KERV_FAULT", std::string(row->fault()));
  command.args({"--format", "json", "--test-threads", CHECK_THREADS, "--junit-path"});
  command.arg(base::path_text(junit_file));
  // The checks pass in this row, so the output that names the leak has to be asked for.
  if (row->list_leaves_daemon) command.arg("--show-output");
  command.timeout(RUN_LIMIT);
  const support::RunOutput output = command.output();
  // Only a failed start or a timeout stops the row here. An inner run with failing checks is the
  // usual case, and its exit code goes to judge with the reports.
  if (!output) harness::fail("cannot run this program: " + output.error.message());
  if (output.result->timed_out) {
    harness::fail("the check program did not end; stderr: " +
                  abbreviated(output.result->stderr_bytes));
  }

  RunFacts run;
  run.code = output.result->code;
  run.elapsed = output.result->elapsed;
  run.json_report = output.result->stdout_bytes;
  run.junit_report = read_text(junit_file);
  run.kerv = faulty_kerv();
  // Asked before the reaper is reset below, since afterwards there would be no daemon left to
  // find.
  if (row->list_leaves_daemon) run.daemons_left = daemons_left_behind(tmpdir);
  std::vector<std::string> faults = judge(*row, run, checks::registry(), DAEMONS_OUTLIVE_THE_RUN);
  // Daemons are expected in the one row that has a reaper, so they are ended before left_behind
  // looks for running processes. In the other rows this does nothing, and a surviving process
  // counts as a fault.
  reaper.reset();
  for (std::string& fault : left_behind(tmpdir)) faults.push_back(std::move(fault));
  // Comes before the verdict, so the reports of a row that does not hold are kept too.
  keep_reports(row->name, run);
  if (faults.empty()) return;
  std::string message = "the row does not hold:";
  for (const std::string& fault : faults) message += "\n  " + fault;
  harness::fail(message);
}

// "faults caught on this system: 50 of 50; rows without a fault to catch that held: 17 of 17"
std::string caught_line(std::span<const harness::Entry* const> selected,
                        std::span<const harness::Entry* const> passed) {
  // Tells rows that expect a failing check from rows under which every check passes. A name the
  // table does not have falls into the second group.
  const auto expects_failures = [](const harness::Entry* entry) {
    const Row* row = find_row(entry->name);
    return row != nullptr && !row->failures.empty();
  };
  const auto faults = std::count_if(selected.begin(), selected.end(), expects_failures);
  const auto caught = std::count_if(passed.begin(), passed.end(), expects_failures);
  // The second group is what remains. With 67 rows selected, 50 of them expecting failures, 17 are
  // others; if one fault goes uncaught, 66 passed less 49 caught still gives 17 held.
  const auto others = static_cast<std::ptrdiff_t>(selected.size()) - faults;
  const auto held = static_cast<std::ptrdiff_t>(passed.size()) - caught;
  return "faults caught on this system: " + std::to_string(caught) + " of " +
         std::to_string(faults) +
         "; rows without a fault to catch that held: " + std::to_string(held) + " of " +
         std::to_string(others);
}

// The entries share one function, which finds its row by the running entry's name, so two rows of
// the same name would both run the first.
std::vector<harness::Entry> make_entries() {
  std::vector<harness::Entry> entries;
  for (const Row& row : table()) {
    harness::Entry entry;
    entry.name = row.name;
    entry.source_path = __FILE__;
    entry.run = &run_row;
    entries.push_back(entry);
  }
  return entries;
}

// The pointers lead into `entries`, which must neither grow nor be destroyed while the registry is
// in use.
std::vector<const harness::Entry*> make_registry(const std::vector<harness::Entry>& entries) {
  std::vector<const harness::Entry*> registry;
  for (const harness::Entry& entry : entries) registry.push_back(&entry);
  return registry;
}

}  // namespace

// The three statics are built once, in this order, because each refers to the one before it; they
// are destroyed in reverse. Later calls return the same object.
const harness::AlternateRegistry& self_test() {
  static const std::vector<harness::Entry> entries = make_entries();
  static const std::vector<const harness::Entry*> registry = make_registry(entries);
  static const harness::AlternateRegistry alternate{
      .flag = "self-test",
      .help =
          "Run the fault table instead of the checks: a row per fault, each running this program "
          "against the faulty kerv.exe shipped with it (or the one --kerv names) and passing only "
          "when exactly the checks meant to catch that fault fail, with their messages. Filters, "
          "--list and the report options apply to the rows",
      .entries = registry,
      .subject = &FAULTY_KERV_SUBJECT,
      .default_description = "the faulty kerv.exe",
      .summary_line = &caught_line,
  };
  return alternate;
}

}  // namespace selftest
