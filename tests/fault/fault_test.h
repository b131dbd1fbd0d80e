#pragma once

// What the fault tests share: running the check program against the faulty kerv, and what its
// reports and a run must show; the rows' own readers and platform answers come from src/selftest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "harness/report_readers.h"
#include "selftest/judge.h"
#include "selftest/platform.h"
#include "support/cli_command.h"
#include "support/fixtures.h"

namespace fault_test {

namespace fs = std::filesystem;

using selftest::abbreviated;
using ProgramReport = harness::ReadReport;

constexpr int FAILED_STATUS = 101;

// A json report of the check program, as its consumers read it.
inline ProgramReport parse_report(const std::string& json_lines) {
  return harness::read_json_report(json_lines, "kerv");
}

// How many checks a whole run passes: all but the ignored ones.
std::int64_t checks_that_pass();
constexpr std::string_view WRAPPER_POLLS = "under_wrapper_env_without_handoff_polls_normally";

// A new temporary directory; none, with a failed expectation, when it cannot be made.
std::optional<support::TempDir> make_tmpdir();

// Runs the whole check program against the faulty kerv with the given fault, reporting in json on
// standard output and in JUnit to `junit_file`.
void run_faulty_checks(const fs::path& tmpdir, const fs::path& junit_file, const std::string& fault,
                       support::RunResult& result);

// Both reports of the run are read correctly by their consumers.
void expect_readable_reports(const support::RunResult& result, const fs::path& junit_file);

// No fixture directory and no process of the run remains.
void expect_nothing_left_behind(const fs::path& tmpdir);

// The rows that a self-test interrupted runs with: the two that wait out a limit start first, the
// first of them hanging with a tool and that tool's own process (child_never_ends); the last waits
// for a free place and so is never started.
inline constexpr const char* INTERRUPTED_ROWS[] = {"child_never_ends", "guard_ignored", "no_fault"};

// The pretty report of an interrupted self-test of INTERRUPTED_ROWS: each row held or was not run
// (none failed), the summary counts those not run as not run ("interrupted: N rows not run"), and
// the line of faults caught counts no row that did not run.
void expect_interrupted_self_test_report(const std::string& report);

}  // namespace fault_test
