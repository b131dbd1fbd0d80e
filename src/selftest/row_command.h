#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "harness/harness.h"
#include "selftest/table.h"
#include "support/cli_command.h"

// How a row runs the check program: the one command line that the self-test's rows and the fault
// tests around them use.
namespace selftest {

struct RowRunPlan {
  std::filesystem::path program;  // the check program
  std::string kerv;               // the faulty kerv.exe it checks
  std::filesystem::path tmpdir;   // its temporary directory, which shows what it left behind
  std::filesystem::path junit_file;
  std::string_view fault;       // the KERV_FAULT value; empty for none
  std::string_view planted_in;  // the check whose fixture throws, if any
  std::size_t check_count = 0;  // run at once: the checks mostly wait on the tool
  StdoutFormat format = StdoutFormat::json;
  bool thorough = false;       // the contract checks too
  std::string_view selection;  // a filter of the checks' names; none when empty
  std::string_view skipping;   // a --skip pattern; none when empty
  // What its generated cases are drawn from: the seed of the run that judges them, so that both
  // draw the same cases.
  std::uint64_t seed = harness::DEFAULT_SEED;
};

// A safety net only: a sound run ends well within it.
inline constexpr std::chrono::minutes ROW_RUN_LIMIT{3};

// How long a row's run may take to end its own tool runs and remove its fixtures when the
// self-test is interrupted (or the run meets its limit), before it is ended with all it started.
inline constexpr std::chrono::seconds ROW_STOP_GRACE{5};

// The program against the faulty kerv, every check at once, its report on standard output in the
// plan's format and its JUnit report in the plan's file, within ROW_RUN_LIMIT; asked to stop
// first, ROW_STOP_GRACE before it is ended. KERV_FAULT and the
// planted fixture fault are set even when empty, so that a caller's own never reach the run.
support::CliCommand row_command(const RowRunPlan& plan);

}  // namespace selftest
