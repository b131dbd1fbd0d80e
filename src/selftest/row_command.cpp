/*
 * Turns a row's plan into the command line, environment and time limits of one run of the check
 * program. The platform's side names the variables that carry the temporary directory.
 */
#include "selftest/row_command.h"

#include <string>

#include "base/path_text.h"
#include "selftest/platform.h"
#include "support/fixtures.h"

namespace selftest {

support::CliCommand row_command(const RowRunPlan& plan) {
  support::CliCommand command{plan.program};
  command.arg("--kerv");
  command.arg(plan.kerv);
  // Windows gets the same directory in both TMP and TEMP; Linux gets TMPDIR alone, which its side
  // later looks for in /proc to find the run's processes.
  for (const std::string& variable : temp_directory_variables()) {
    command.env(variable, base::path_text(plan.tmpdir));
  }
  command.env("KERV_FAULT", std::string(plan.fault));
  command.env(std::string(support::PLANTED_FIXTURE_FAULT_VARIABLE), std::string(plan.planted_in));
  // The double's whoami prints the id it runs as, which the rows expect unset (empty).
  command.env("KERV_ID", "");
  // The list ends on --test-threads, whose value is the next argument added, so nothing may come
  // between them.
  command.args({"--format", plan.format == StdoutFormat::json ? "json" : "pretty", "--color",
                "never", "--test-threads"});
  command.arg(std::to_string(plan.check_count));
  command.arg("--junit-path");
  command.arg(base::path_text(plan.junit_file));
  if (plan.thorough) command.arg("--thorough");
  command.arg("--seed");
  command.arg(std::to_string(plan.seed));
  if (!plan.skipping.empty()) command.args({"--skip", plan.skipping});
  if (!plan.selection.empty()) command.arg(std::string(plan.selection));
  command.timeout(ROW_RUN_LIMIT);
  command.stop_first(ROW_STOP_GRACE);
  return command;
}

}  // namespace selftest
