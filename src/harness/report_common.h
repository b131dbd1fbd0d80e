#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "harness/report.h"

// What the reporters of every format share: counts, times, locations, and their factories.
namespace harness::detail {

// The json field and the JUnit property that name the run's seed, and the text reports' line.
inline constexpr std::string_view SEED_NAME = "seed";
inline constexpr std::string_view SEED_HEAD = "seed: ";

struct Counts {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t not_run = 0;
  // Of those not run, the ones an interrupt cut short once started.
  std::size_t interrupted = 0;
};

Counts count(std::span<const CheckResult> results);

// Whether the run as a whole failed: a check failed or the run was interrupted.
bool run_failed(const RunSummary& summary);

// "1.234": seconds with that many decimals.
std::string seconds_text(std::chrono::nanoseconds duration, int decimals);

double seconds(std::chrono::nanoseconds duration);

// "file:line:column" of a failure.
std::string location(const CheckResult& result);

// What a failed check reports after its output: where it failed, then the whole message.
std::string failure_text(const Entry& entry, const CheckResult& result);

std::string_view plural_tests(std::size_t count);

// What a check runs, as the json events' `runs` field says it: the subject's file name, or "this
// process" for a check that calls a library here; empty without a subject.
std::string_view what_it_runs(const ReportSettings& settings, const Entry& entry);

// "a, b, contract::json::*": the selected checks that call a library in this process instead of
// running the subject (a family whose every check does, as the family), or empty.
std::string in_process_checks(const ReportSettings& settings);

// "check" for "checks": a plural noun of ours without its final s.
std::string_view singular(std::string_view plural);

// "name: test" lines, then (with `with_count`) the count line.
void write_plain_list(std::ostream& out, std::span<const ListedCheck> checks, bool with_count);

std::unique_ptr<Reporter> make_pretty_reporter(ReportSettings settings, std::ostream& out);
std::unique_ptr<Reporter> make_terse_reporter(ReportSettings settings, std::ostream& out);
std::unique_ptr<Reporter> make_json_reporter(ReportSettings settings, std::ostream& out);
std::unique_ptr<Reporter> make_junit_reporter(ReportSettings settings, std::ostream& out);

}  // namespace harness::detail
