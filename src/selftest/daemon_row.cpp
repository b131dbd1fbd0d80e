// The hook of the row whose double leaves daemons holding the output of the checks that run list.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "checks/registry.h"
#include "selftest/platform.h"
#include "selftest/row_hook.h"
#include "support/cli_command.h"

namespace selftest {

namespace {

// The daemons hold the streams for two minutes; a run that waited for them takes as long.
constexpr std::chrono::seconds DAEMON_ROW_LIMIT{60};

// Every check's output, that of the checks that pass too, which name the leak.
constexpr std::array<std::string_view, 1> ARGUMENTS{"--show-output"};

void observe(const std::filesystem::path& tmpdir, RunFacts& run) {
  run.daemons_left = daemons_left_behind(tmpdir);
}

void judge(const RunFacts& run, std::span<const NamedReport> reports, Faults& faults) {
  if (run.daemons_left && *run.daemons_left == 0) faults.add("the double left no daemon");
  if (run.elapsed >= DAEMON_ROW_LIMIT) {
    faults.add_check("the run took " + std::to_string(run.elapsed.count()) +
                         " ms: it waited for the daemons holding its output",
                     true);
  }
  for (const NamedReport& named : reports) {
    if (!named.carries_messages) continue;
    for (const std::string_view name : checks::checks_running(checks::ToolRun::list)) {
      const auto got = named.report.checks.find(name);
      if (got != named.report.checks.end() &&
          got->second.output.find(support::TRANSCRIPT_LEAK) == std::string::npos) {
        // A busy machine may not have started the daemon before the tool ended (under Wine a
        // start fails now and then), so the leak it holds may be missing for that alone.
        faults.add_check(std::string(name) + ": its output names no leak: " +
                             quoted(got->second.output) + " (" + std::string(named.name) + ")",
                         true);
      }
    }
  }
}

}  // namespace

const RowHook DAEMONS_HOLD_THE_OUTPUT{
    .arguments = ARGUMENTS,
    .observe = &observe,
    .clean_up = &end_daemons,
    .judge = &judge,
};

}  // namespace selftest
