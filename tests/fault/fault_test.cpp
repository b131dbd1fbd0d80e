// The fault tests that the rows of `handoff_checks --self-test` cannot be: the self-test is not
// fooled by a kerv that commits none of the faults, and what fault_test-posix.cpp adds there.

#include "fault_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/testing/scratch.h"
#include "checks/registry.h"
#include "report_consumers.h"
#include "selftest/row_command.h"
#include "selftest/row_hook.h"
#include "selftest/table.h"

namespace fault_test {

std::optional<support::TempDir> make_tmpdir() {
  std::error_code error;
  auto tmpdir = support::TempDir::create(error);
  EXPECT_TRUE(tmpdir.has_value()) << "cannot make a temporary directory: " << error.message();
  return tmpdir;
}

std::int64_t checks_that_pass() {
  const auto checks = checks::registry();
  return std::count_if(checks.begin(), checks.end(),
                       [](const harness::Entry* entry) { return !entry->ignore; });
}

void run_faulty_checks(const fs::path& tmpdir, const fs::path& junit_file, const std::string& fault,
                       support::RunResult& result) {
  selftest::RowRunPlan plan;
  plan.program = CHECKS_PATH;
  plan.kerv = FAULTY_KERV_PATH;
  plan.tmpdir = tmpdir;
  plan.junit_file = junit_file;
  plan.fault = fault;
  plan.check_count = checks::registry().size();
  support::RunOutput output = selftest::row_command(plan).output();
  ASSERT_TRUE(output) << "cannot run " << CHECKS_PATH << ": " << output.error.message();
  result = std::move(*output.result);
  ASSERT_FALSE(result.timed_out) << "the check program did not end; stderr: "
                                 << abbreviated(result.stderr_bytes);
}

void expect_readable_reports(const support::RunResult& result, const fs::path& junit_file) {
  EXPECT_EQ(report_consumers::libtest_json_faults(result.stdout_bytes), std::vector<std::string>{})
      << abbreviated(result.stdout_bytes);
  const std::string text = base::testing::read_text(junit_file);
  EXPECT_EQ(harness::read_junit_report(text, "kerv").faults, std::vector<std::string>{})
      << junit_file << ":\n"
      << abbreviated(text);
  if (report_consumers::can_run_build_machine_programs()) {
    EXPECT_EQ(report_consumers::junit_schema_fault(junit_file), "");
  }
}

void expect_nothing_left_behind(const fs::path& tmpdir) {
  std::error_code error;
  std::vector<std::string> left_files;
  for (const auto& entry : fs::directory_iterator(tmpdir, error)) {
    left_files.push_back(base::path_text(entry.path().filename()));
  }
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(left_files.empty()) << "left in the run's temporary directory: "
                                  << ::testing::PrintToString(left_files);
  if (const auto left_processes = selftest::processes_left_behind(tmpdir)) {
    EXPECT_TRUE(left_processes->empty())
        << "still running: " << ::testing::PrintToString(*left_processes);
  }
}

void expect_interrupted_self_test_report(const std::string& report) {
  std::size_t not_run = 0;
  std::size_t faults_held = 0;
  std::size_t others_held = 0;
  for (const char* row : INTERRUPTED_ROWS) {
    SCOPED_TRACE(row);
    const std::string line = "test " + std::string(row) + " ... ";
    const bool row_not_run = report.find(line + "not run\n") != std::string::npos;
    const bool row_held = report.find(line + "ok\n") != std::string::npos;
    EXPECT_TRUE(row_not_run || row_held) << report;
    not_run += row_not_run ? 1 : 0;
    if (row_held) ++(std::string_view(row) == "no_fault" ? others_held : faults_held);
  }
  EXPECT_GE(not_run, 2u) << "the rows in flight were cut short: " << report;
  const std::string interrupted = "\ninterrupted: " + std::to_string(not_run) +
                                  (not_run == 1 ? " row" : " rows") + " not run\n";
  EXPECT_NE(report.find(interrupted), std::string::npos) << interrupted << " in " << report;
  EXPECT_NE(report.find("test result: FAILED. " + std::to_string(faults_held + others_held) +
                        " passed; 0 failed;"),
            std::string::npos)
      << report;
  // A row that did not run counts in neither part, as missed no more than as held.
  const std::string caught =
      "\nfaults caught on this system: " + std::to_string(faults_held) + " of " +
      std::to_string(faults_held) +
      "; rows without a fault to catch that held: " + std::to_string(others_held) + " of " +
      std::to_string(others_held) + "\n";
  EXPECT_NE(report.find(caught), std::string::npos) << caught << " in " << report;
}

namespace {

// The self-test run against the sound kerv in place of the faulty one: every row that expects
// failures of the kerv must say that its fault was not caught, the row whose double leaves daemons
// must miss the leaks they make, every other row holds (the one whose fault is planted in the check
// program itself among them), and the run fails.
TEST(SelfTestTest, IsNotFooledByAKervWithoutTheFaults) {
  support::CliCommand command{CHECKS_PATH};
  // Four rows at a time, as CTest runs tests: all at once, the table would crowd out the
  // timing-bound tests beside it.
  command.args({"--self-test", "--kerv", KERV_PATH, "--format", "json", "--test-threads", "4"});
  command.timeout(std::chrono::minutes(5));
  const support::RunOutput output = command.output();
  ASSERT_TRUE(output) << output.error.message();
  EXPECT_EQ(output.result->code, FAILED_STATUS) << abbreviated(output.result->stderr_bytes);
  const ProgramReport report = parse_report(output.result->stdout_bytes);
  EXPECT_EQ(report.subject_path, KERV_PATH);
  EXPECT_EQ(report.checks.size(), selftest::table().size());
  for (const selftest::Row& row : selftest::table()) {
    SCOPED_TRACE(std::string(row.name()));
    const auto got = report.checks.find(row.name());
    ASSERT_NE(got, report.checks.end()) << abbreviated(output.result->stdout_bytes);
    if (!row.failures.empty() && row.planted_in.empty()) {
      EXPECT_EQ(got->second.outcome, "failed");
      for (const auto& [check, message] : row.failures) {
        EXPECT_NE(got->second.message.find("\n  " + check + ": not caught: "), std::string::npos)
            << abbreviated(got->second.message);
      }
    } else if (row.hook == &selftest::DAEMONS_HOLD_THE_OUTPUT) {
      EXPECT_EQ(got->second.outcome, "failed");
      // Its checks see no daemon holding their output: no run names a leak.
      EXPECT_NE(got->second.message.find(": its output names no leak: "), std::string::npos)
          << abbreviated(got->second.message);
    } else {
      EXPECT_EQ(got->second.outcome, "ok") << abbreviated(got->second.message);
    }
  }
}

// A row's run draws the generated cases that the run judging it would: the seed of the outer run
// reaches the inner one, whose every report names it.
TEST(SelfTestTest, ARowsRunDrawsFromTheSeedOfTheRunThatJudgesIt) {
  const auto& rows = selftest::table();
  const auto thorough =
      std::find_if(rows.begin(), rows.end(), [](const selftest::Row& row) { return row.thorough; });
  ASSERT_NE(thorough, rows.end());
  const std::string name(thorough->name());
  const std::optional<support::TempDir> reports = make_tmpdir();
  ASSERT_TRUE(reports);
  const std::string seed = "12345678901234567890";
  support::CliCommand command{CHECKS_PATH};
  command.env("HANDOFF_SELF_TEST_REPORTS", base::path_text(reports->path()));
  command.args({"--self-test", "--exact", name, "--seed", seed, "--format", "json"});
  command.timeout(std::chrono::minutes(3));
  const support::RunOutput output = command.output();
  ASSERT_TRUE(output) << output.error.message();
  EXPECT_EQ(output.result->code, 0) << abbreviated(output.result->stdout_bytes);
  EXPECT_EQ(harness::read_json_report(output.result->stdout_bytes, "kerv").seed, seed);
  const bool json = thorough->format == selftest::StdoutFormat::json;
  const std::string inner =
      base::testing::read_text(reports->path() / (name + (json ? ".json" : ".txt")));
  const std::string inner_junit = base::testing::read_text(reports->path() / (name + ".xml"));
  EXPECT_EQ(
      (json ? harness::read_json_report(inner, "kerv") : harness::read_text_report(inner, "kerv"))
          .seed,
      seed)
      << abbreviated(inner);
  EXPECT_EQ(harness::read_junit_report(inner_junit, "kerv").seed, seed) << abbreviated(inner_junit);
}

}  // namespace
}  // namespace fault_test
