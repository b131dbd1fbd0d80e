// The fault tests that the rows of `handoff_checks --self-test` cannot be: the self-test is not
// fooled by a kerv that commits none of the faults, and what fault_test-posix.cpp adds there.

#include "fault_test.h"

#include <gtest/gtest.h>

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
#include "report_consumers.h"
#include "selftest/report_readers.h"
#include "selftest/table.h"

namespace fault_test {

std::optional<support::TempDir> make_tmpdir() {
  std::error_code error;
  auto tmpdir = support::TempDir::create(error);
  EXPECT_TRUE(tmpdir.has_value()) << "cannot make a temporary directory: " << error.message();
  return tmpdir;
}

void run_faulty_checks(const fs::path& tmpdir, const fs::path& junit_file, const std::string& fault,
                       support::RunResult& result) {
  support::CliCommand command{CHECKS_PATH};
  command.args({"--kerv", FAULTY_KERV_PATH});
  for (const std::string& variable : selftest::temp_directory_variables()) {
    command.env(variable, base::path_text(tmpdir));
  }
  command.env("KERV_FAULT", fault);
  command.args({"--format", "json", "--test-threads", "17", "--junit-path"});
  command.arg(base::path_text(junit_file));
  // A safety net only: a sound run ends well within it.
  command.timeout(std::chrono::minutes(3));
  support::RunOutput output = command.output();
  ASSERT_TRUE(output) << "cannot run " << CHECKS_PATH << ": " << output.error.message();
  result = std::move(*output.result);
  ASSERT_FALSE(result.timed_out) << "the check program did not end; stderr: "
                                 << abbreviated(result.stderr_bytes);
}

void expect_readable_reports(const support::RunResult& result, const fs::path& junit_file) {
  EXPECT_EQ(selftest::libtest_json_faults(result.stdout_bytes), std::vector<std::string>{})
      << abbreviated(result.stdout_bytes);
  std::ifstream in(junit_file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(selftest::xml_fault(text), "") << junit_file << ":\n" << abbreviated(text);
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

namespace {

// The self-test run against the sound kerv in place of the faulty one: every row that expects
// failures must say that its fault was not caught, the row whose double leaves daemons must miss
// them, every other row holds, and the run fails.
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
  EXPECT_EQ(report.kerv, KERV_PATH);
  EXPECT_EQ(report.checks.size(), selftest::table().size());
  for (const selftest::Row& row : selftest::table()) {
    SCOPED_TRACE(row.name);
    const auto got = report.checks.find(row.name);
    ASSERT_NE(got, report.checks.end()) << abbreviated(output.result->stdout_bytes);
    if (!row.failures.empty()) {
      EXPECT_EQ(got->second.event, "failed");
      for (const auto& [check, message] : row.failures) {
        EXPECT_NE(got->second.message.find("\n  " + check + ": not caught: "), std::string::npos)
            << abbreviated(got->second.message);
      }
    } else if (row.list_leaves_daemon) {
      EXPECT_EQ(got->second.event, "failed");
      EXPECT_NE(got->second.message.find("the double left no daemon"), std::string::npos)
          << abbreviated(got->second.message);
    } else {
      EXPECT_EQ(got->second.event, "ok") << abbreviated(got->second.message);
    }
  }
}

}  // namespace
}  // namespace fault_test
