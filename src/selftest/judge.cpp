#include "selftest/judge.h"

#include <algorithm>
#include <string>
#include <utility>

#include "harness/report_readers.h"

namespace selftest {

namespace {

constexpr std::int32_t FAILED_STATUS = 101;
// The daemons hold the streams for two minutes; a run that waited for them takes as long.
constexpr std::chrono::seconds DAEMON_ROW_LIMIT{60};
// The field and property that name the kerv.exe a run checked.
constexpr std::string_view SUBJECT = "kerv";
constexpr std::string_view LEAK_LINE = "\n  LEAK: ";

std::string quoted(const std::string& text) { return "'" + abbreviated(text) + "'"; }

// One report of the run, under the name its faults are told by.
struct NamedReport {
  std::string_view name;
  harness::ReadReport report;
  // Whether it carries each failure's whole message and each check's output.
  bool carries_messages = true;
};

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
                  std::span<const harness::Entry* const> checks, std::vector<std::string>& faults) {
  const harness::ReadReport& report = named.report;
  const std::string in = " (" + std::string(named.name) + ")";
  for (const harness::Entry* entry : checks) {
    const std::string name(entry->name);
    const auto got = report.checks.find(name);
    if (got == report.checks.end()) {
      faults.push_back(name + ": not reported" + in);
      continue;
    }
    const harness::ReportedCheck& check = got->second;
    const auto failure = row.failures.find(name);
    if (failure != row.failures.end()) {
      if (check.outcome != "failed") {
        faults.push_back(name + ": not caught: expected to fail with " + quoted(failure->second) +
                         ", got " + check.outcome + in);
      } else if (named.carries_messages && check.message != failure->second) {
        faults.push_back(name + ": failed with another message: expected " +
                         quoted(failure->second) + ", got " + quoted(check.message) + in);
      }
    } else if (entry->ignore) {
      if (check.outcome != "ignored") {
        faults.push_back(name + ": expected ignored, got " + check.outcome + in);
      }
    } else if (check.outcome != "ok") {
      faults.push_back(name + ": expected to pass, got " + check.outcome + " " +
                       quoted(check.message) + "; output: " + quoted(check.output) + in);
    }
  }
  for (const auto& [name, check] : report.checks) {
    if (!is_check(checks, name)) faults.push_back(name + ": reported, but no such check" + in);
  }
  for (const std::string& name : report.duplicates) {
    faults.push_back(name + ": reported twice" + in);
  }
}

// The summary's counts and verdict against the row's.
void judge_summary(const NamedReport& named, const harness::ReportedCounts& expected,
                   std::vector<std::string>& faults) {
  const std::string in = " (" + std::string(named.name) + ")";
  if (!named.report.counts) return;  // the report's own faults say so
  const harness::ReportedCounts& got = *named.report.counts;
  const std::pair<const char*, std::pair<std::int64_t, std::int64_t>> counts[] = {
      {"passed", {got.passed, expected.passed}},
      {"failed", {got.failed, expected.failed}},
      {"ignored", {got.ignored, expected.ignored}}};
  for (const auto& [field, values] : counts) {
    if (values.first != values.second) {
      faults.push_back("summary: " + std::to_string(values.first) + " " + field + ", expected " +
                       std::to_string(values.second) + in);
    }
  }
  if (named.report.run_failed != (expected.failed > 0)) {
    faults.push_back(std::string("summary: the run called ") +
                     (named.report.run_failed ? "failed" : "ok") + in);
  }
}

}  // namespace

std::string abbreviated(const std::string& text) {
  constexpr std::size_t LIMIT = 4096;
  if (text.size() <= LIMIT) return text;
  return text.substr(0, LIMIT) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::vector<std::string> judge(const Row& row, const RunFacts& run,
                               std::span<const harness::Entry* const> checks,
                               bool daemons_outlive_the_run) {
  std::vector<std::string> faults;
  const std::vector<NamedReport> reports = read_reports(run);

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
    if (!is_check(checks, name)) faults.push_back(name + ": expected to fail, but no such check");
  }

  for (const NamedReport& named : reports) {
    for (const std::string& fault : named.report.faults) {
      faults.push_back(std::string(named.name) + ": " + fault);
    }
    if (named.report.subject_path != run.kerv) {
      faults.push_back("the run checked " + quoted(named.report.subject_path) + ", not " +
                       quoted(run.kerv) + " (" + std::string(named.name) + ")");
    }
    judge_checks(row, named, checks, faults);
    judge_summary(named, expected, faults);
  }

  const std::int32_t status = expected.failed == 0 ? 0 : FAILED_STATUS;
  if (run.code != status) {
    faults.push_back("exit status " + std::to_string(run.code) + ", expected " +
                     std::to_string(status));
  }

  if (row.list_leaves_daemon) {
    if (daemons_outlive_the_run && run.daemons_left == 0) {
      faults.emplace_back("the double left no daemon");
    }
    if (run.elapsed >= DAEMON_ROW_LIMIT) {
      faults.push_back("the run took " + std::to_string(run.elapsed.count()) +
                       " ms: it waited for the daemons holding its output");
    }
    for (const NamedReport& named : reports) {
      if (!named.carries_messages) continue;
      for (const std::string_view name : checks_running_list()) {
        const auto got = named.report.checks.find(name);
        if (got != named.report.checks.end() &&
            got->second.output.find(LEAK_LINE) == std::string::npos) {
          faults.push_back(std::string(name) + ": its output names no leak: " +
                           quoted(got->second.output) + " (" + std::string(named.name) + ")");
        }
      }
    }
  }
  return faults;
}

}  // namespace selftest
