#include "selftest/judge.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "faulty_kerv/handover_failure.h"
#include "harness/report_readers.h"
#include "selftest/row_hook.h"
#include "support/cli_command.h"

namespace selftest {

namespace {

constexpr std::int32_t FAILED_STATUS = 101;
// The field and property that name the kerv.exe a run checked.
constexpr std::string_view SUBJECT = "kerv";

std::vector<NamedReport> read_reports(const RunFacts& run) {
  std::vector<NamedReport> reports;
  if (run.format == StdoutFormat::json) {
    reports.push_back({"json report", harness::read_json_report(run.stdout_report, SUBJECT)});
  } else {
    reports.push_back(
        {"text report", harness::read_text_report(run.stdout_report, SUBJECT), false});
  }
  reports.push_back({"JUnit report", harness::read_junit_report(run.junit_report, SUBJECT)});
  return reports;
}

bool is_check(std::span<const harness::Entry* const> checks, std::string_view name) {
  return std::any_of(checks.begin(), checks.end(),
                     [name](const harness::Entry* entry) { return entry->name == name; });
}

// What one report says of the checks, against what the row expects of each.
void judge_checks(const Row& row, const NamedReport& named,
                  std::span<const harness::Entry* const> checks,
                  const std::set<std::string, std::less<>>& pressed, Faults& faults) {
  const harness::ReadReport& report = named.report;
  const std::string in = " (" + std::string(named.name) + ")";
  for (const harness::Entry* entry : checks) {
    const std::string name(entry->name);
    const auto got = report.checks.find(name);
    if (got == report.checks.end()) {
      faults.add(name + ": not reported" + in);
      continue;
    }
    const harness::ReportedCheck& check = got->second;
    const bool timing = pressed.contains(name);
    const auto failure = row.failures.find(name);
    if (failure != row.failures.end()) {
      if (check.outcome != "failed") {
        faults.add_check(name + ": not caught: expected to fail with " + quoted(failure->second) +
                             ", got " + check.outcome + in,
                         timing);
      } else if (named.carries_messages && check.message != failure->second) {
        faults.add_check(name + ": failed with another message: expected " +
                             quoted(failure->second) + ", got " + quoted(check.message) + in,
                         timing);
      }
    } else if (entry->ignore) {
      if (check.outcome != "ignored") {
        faults.add(name + ": expected ignored, got " + check.outcome + in);
      }
    } else if (check.outcome != "ok") {
      faults.add_check(name + ": expected to pass, got " + check.outcome + " " +
                           quoted(check.message) + "; output: " + quoted(check.output) + in,
                       timing);
    }
  }
  for (const auto& [name, check] : report.checks) {
    if (!is_check(checks, name)) faults.add(name + ": reported, but no such check" + in);
  }
  for (const std::string& name : report.duplicates) faults.add(name + ": reported twice" + in);
}

// The summary's counts and verdict against the row's.
void judge_summary(const NamedReport& named, const harness::ReportedCounts& expected,
                   Faults& faults) {
  const std::string in = " (" + std::string(named.name) + ")";
  if (!named.report.counts) return;  // the report's own faults say so
  const harness::ReportedCounts& got = *named.report.counts;
  const std::pair<const char*, std::pair<std::int64_t, std::int64_t>> counts[] = {
      {"passed", {got.passed, expected.passed}},
      {"failed", {got.failed, expected.failed}},
      {"ignored", {got.ignored, expected.ignored}}};
  for (const auto& [field, values] : counts) {
    if (values.first != values.second) {
      faults.add_following("summary: " + std::to_string(values.first) + " " + field +
                           ", expected " + std::to_string(values.second) + in);
    }
  }
  if (named.report.run_failed != (expected.failed > 0)) {
    faults.add_following(std::string("summary: the run called ") +
                         (named.report.run_failed ? "failed" : "ok") + in);
  }
}

}  // namespace

std::string quoted(const std::string& text) { return "'" + abbreviated(text) + "'"; }

// The limit holds for the part kept, not for the whole: 5000 bytes become the first 4096 followed
// by "... (5000 bytes)".
std::string abbreviated(const std::string& text) {
  constexpr std::size_t LIMIT = 4096;
  if (text.size() <= LIMIT) return text;
  return text.substr(0, LIMIT) + "... (" + std::to_string(text.size()) + " bytes)";
}

bool shows_a_busy_machine(std::string_view output) {
  const auto holds = [output](std::string_view mark) {
    return output.find(mark) != std::string_view::npos;
  };
  return std::any_of(support::TRANSCRIPT_BUSY_MACHINE_MARKS.begin(),
                     support::TRANSCRIPT_BUSY_MACHINE_MARKS.end(), holds) ||
         std::any_of(faulty_kerv::HANDOVER_VERBS.begin(), faulty_kerv::HANDOVER_VERBS.end(),
                     [&holds](std::string_view verb) {
                       return holds(faulty_kerv::handover_failed_mark(verb));
                     });
}

Verdict judge(const Row& row, const RunFacts& run, std::span<const harness::Entry* const> checks) {
  Faults faults;
  const std::vector<NamedReport> reports = read_reports(run);
  // A check shows a busy machine when any report's copy of its output does.
  std::set<std::string, std::less<>> pressed;
  for (const NamedReport& named : reports) {
    for (const auto& [name, check] : named.report.checks) {
      if (shows_a_busy_machine(check.output)) pressed.insert(name);
    }
  }

  harness::ReportedCounts expected;
  for (const harness::Entry* entry : checks) {
    if (row.failures.contains(entry->name)) {
      ++expected.failed;
    } else if (entry->ignore) {
      ++expected.ignored;
    } else {
      ++expected.passed;
    }
  }
  for (const auto& [name, message] : row.failures) {
    if (!is_check(checks, name)) faults.add(name + ": expected to fail, but no such check");
  }

  for (const NamedReport& named : reports) {
    for (const std::string& fault : named.report.faults) {
      faults.add(std::string(named.name) + ": " + fault);
    }
    if (named.report.subject_path != run.kerv) {
      faults.add("the run checked " + quoted(named.report.subject_path) + ", not " +
                 quoted(run.kerv) + " (" + std::string(named.name) + ")");
    }
    judge_checks(row, named, checks, pressed, faults);
    judge_summary(named, expected, faults);
  }

  const std::int32_t status = expected.failed == 0 ? 0 : FAILED_STATUS;
  if (run.code != status) {
    faults.add_following("exit status " + std::to_string(run.code) + ", expected " +
                         std::to_string(status));
  }

  if (row.hook != nullptr && row.hook->judge != nullptr) row.hook->judge(run, reports, faults);
  const std::size_t others = faults.texts.size() - faults.timing - faults.following;
  return {std::move(faults.texts), faults.timing > 0 && others == 0};
}

}  // namespace selftest
