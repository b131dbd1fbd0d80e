#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/harness.h"
#include "harness/report_readers.h"
#include "selftest/table.h"

// Whether one run of the checks against the faulty kerv shows what its row expects: a pure unit,
// told what the run gave.
namespace selftest {

// What one run of the check program against the faulty kerv gave.
struct RunFacts {
  std::int32_t code = -1;
  std::chrono::milliseconds elapsed{0};
  StdoutFormat format = StdoutFormat::json;
  std::string stdout_report;  // in `format`
  std::string junit_report;   // the --junit-path file, as read back
  // The kerv.exe the run was told to check.
  std::string kerv;
  // How many daemons of the run were still there at its end, for the row whose hook looks (see
  // row_hook.h); none where the system cannot show them (on Windows the run's job ends them).
  std::optional<std::size_t> daemons_left;
};

// What the judge found of one run.
struct Verdict {
  // Every way in which the run differs from what its row expects, in each of its reports (the one
  // on standard output and the JUnit one): a check meant to catch the fault that passed (not
  // caught), one that failed with another message, any other check that did not pass (or,
  // ignored, was not ignored), a summary whose counts or verdict are not the row's, an exit status
  // that is not, a report its consumers would misread. Empty when the row holds.
  std::vector<std::string> faults;
  // Whether every fault may come from a machine too busy for the run: each check that missed its
  // row had a tool run ended by a time limit, output still held past its grace, or a tool that
  // could not be started (the transcript in its output says so), and the other faults are what
  // follows (the counts, the exit status). Such a row is run again alone before it is believed.
  bool busy_machine = false;
};

// One report of the run, under the name its faults are told by.
struct NamedReport {
  std::string_view name;
  harness::ReadReport report;
  // Whether it carries each failure's whole message and each check's output.
  bool carries_messages = true;
};

// Faults found so far, each told whether time may explain it.
struct Faults {
  std::vector<std::string> texts;
  std::size_t timing = 0;     // of a check whose runs show a busy machine
  std::size_t following = 0;  // counts and exit status, which follow from the checks'
  void add(std::string text) { texts.push_back(std::move(text)); }
  void add_check(std::string text, bool under_time_pressure) {
    texts.push_back(std::move(text));
    if (under_time_pressure) ++timing;
  }
  void add_following(std::string text) {
    texts.push_back(std::move(text));
    ++following;
  }
};

// The run against what `row` expects of the program whose checks are `checks`: the rules of
// every row, then those of the row's own hook.
Verdict judge(const Row& row, const RunFacts& run, std::span<const harness::Entry* const> checks);

// What a check's transcript says when a tool run met a time limit, its output was held past the
// grace, or it, or a program it handed over to, could not be started: the marks of a run that a
// busy machine can make fail (under Wine, a process start that fails with an internal error is
// one of them), as their writers word them (support's transcript, the double's trampoline).
bool shows_a_busy_machine(std::string_view output);

// Long texts (a flooded stream in a message) are cut in the diagnostics, not in the comparison.
std::string abbreviated(const std::string& text);

// A text as a fault shows it: abbreviated, in single quotes.
std::string quoted(const std::string& text);

}  // namespace selftest
