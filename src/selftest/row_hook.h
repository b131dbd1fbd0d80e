#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "selftest/judge.h"

// What a row adds to the common run of the check program and to the judge's rules, where proving
// its fault takes more than the checks' outcomes: the row's own hook (Row::hook).
namespace selftest {

struct RowHook {
  // Arguments that the row's run of the check program takes after the common ones.
  std::span<const std::string_view> arguments{};
  // Once the run has ended, before it is judged: what the run left that the row's rules read.
  void (*observe)(const std::filesystem::path& tmpdir, RunFacts& run) = nullptr;
  // At the end of each run of the row, whatever its outcome, before what the run left behind is
  // looked for: ends what the row's fault leaves on purpose.
  void (*clean_up)(const std::filesystem::path& tmpdir) = nullptr;
  // The row's own rules, judged after every row's over the same reports.
  void (*judge)(const RunFacts& run, std::span<const NamedReport> reports,
                Faults& faults) = nullptr;
};

// The row whose double leaves a daemon holding both streams with each run of `kerv list`: its
// run shows every check's output, and it holds only when each check that runs list names the
// leak, the run did not wait for the daemons, and (where they can outlive the run) the double left
// them. Each run's daemons end with it.
extern const RowHook DAEMONS_HOLD_THE_OUTPUT;

}  // namespace selftest
