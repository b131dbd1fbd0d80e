/*
 * Compares what one run of the checks reported with what its row expects, and returns each
 * difference as a line of text; an empty list means that the row held. judge first takes the
 * faults in the form of both reports, then has parse_report turn the JSON lines into a map of
 * checks by name, and holds that map, the expected checks and the row's failures against each
 * other. The exit status, the summary and, for rows that leave daemons, time and output come last.
 * Faults add up: none ends the judging early.
 */
#include "selftest/judge.h"

#include <sstream>
#include <string>
#include <utility>

#include "selftest/report_readers.h"

namespace selftest {

namespace {

constexpr std::int32_t FAILED_STATUS = 101;
// The daemons hold the streams for two minutes; a run that waited for them takes as long.
constexpr std::chrono::seconds DAEMON_ROW_LIMIT{60};

std::string quoted(const std::string& text) { return "'" + abbreviated(text) + "'"; }

}  // namespace

ProgramReport parse_report(const std::string& json_lines) {
  ProgramReport report;
  std::istringstream lines(json_lines);
  for (std::string line; std::getline(lines, line);) {
    // Parsed without exceptions: a line that is not JSON gives a discarded value, which is no
    // object and is skipped.
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    const std::string type = event.value("type", "");
    const std::string kind = event.value("event", "");
    if (type == "suite" && kind == "started") report.kerv = event.value("kerv", "");
    if (type == "suite" && kind != "started") report.summary = event;
    // Neither event is a result. If a started event were let through, it would take the check's
    // name in the map and the real result would count as a duplicate.
    if (type != "test" || kind == "started" || kind == "timeout") continue;
    const std::string name = event.value("name", "");
    // The first result under a name stands: after ok, a later failed for the same name changes
    // nothing here and only adds the name to duplicates.
    const auto [where, fresh] = report.checks.try_emplace(
        name, CheckReport{kind, event.value("message", ""), event.value("stdout", "")});
    if (!fresh) report.duplicates.push_back(name);
  }
  return report;
}

// The limit holds for the part kept, not for the whole: 5000 bytes become the first 4096 followed
// by "... (5000 bytes)".
std::string abbreviated(const std::string& text) {
  constexpr std::size_t LIMIT = 4096;
  if (text.size() <= LIMIT) return text;
  return text.substr(0, LIMIT) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::vector<std::string> judge(const Row& row, const RunFacts& run,
                               std::span<const harness::Entry* const> checks,
                               bool daemons_outlive_the_run) {
  std::vector<std::string> faults;
  for (const std::string& fault : libtest_json_faults(run.json_report)) {
    faults.push_back("json report: " + fault);
  }
  if (const std::string fault = xml_fault(run.junit_report); !fault.empty()) {
    faults.push_back("JUnit report: " + fault);
  }

  const ProgramReport report = parse_report(run.json_report);
  if (report.kerv != run.kerv) {
    faults.push_back("the run checked " + quoted(report.kerv) + ", not " + quoted(run.kerv));
  }
  for (const std::string& check : report.duplicates) faults.push_back(check + ": reported twice");

  std::int64_t ignored = 0;
  for (const harness::Entry* entry : checks) {
    const std::string_view name = entry->name;
    const auto got = report.checks.find(name);
    if (got == report.checks.end()) {
      faults.push_back(std::string(name) + ": not reported");
      continue;
    }
    const CheckReport& check = got->second;
    // Looked up before the ignore mark is considered: a check with both must fail and is not added
    // to ignored, so the passed count below does not subtract it twice.
    const auto failure = row.failures.find(name);
    if (failure != row.failures.end()) {
      if (check.event != "failed") {
        faults.push_back(std::string(name) + ": not caught: expected to fail with " +
                         quoted(failure->second) + ", got " + check.event);
      } else if (check.message != failure->second) {
        faults.push_back(std::string(name) + ": failed with another message: expected " +
                         quoted(failure->second) + ", got " + quoted(check.message));
      }
    } else if (entry->ignore) {
      ++ignored;
      if (check.event != "ignored") {
        faults.push_back(std::string(name) + ": expected ignored, got " + check.event);
      }
    } else if (check.event != "ok") {
      faults.push_back(std::string(name) + ": expected to pass, got " + check.event + " " +
                       quoted(check.message) + "; output: " + quoted(check.output));
    }
  }
  // The loop above starts from the expected checks, so a name found only in the report, or only in
  // the row, is caught by these two passes.
  for (const auto& [name, check] : report.checks) {
    const bool known =
        std::any_of(checks.begin(), checks.end(),
                    [&name](const harness::Entry* entry) { return entry->name == name; });
    if (!known) faults.push_back(name + ": reported, but no such check");
  }
  for (const auto& [name, message] : row.failures) {
    const bool known =
        std::any_of(checks.begin(), checks.end(),
                    [&name](const harness::Entry* entry) { return entry->name == name; });
    if (!known) faults.push_back(name + ": expected to fail, but no such check");
  }

  const auto failed = static_cast<std::int64_t>(row.failures.size());
  const std::int32_t status = failed == 0 ? 0 : FAILED_STATUS;
  if (run.code != status) {
    faults.push_back("exit status " + std::to_string(run.code) + ", expected " +
                     std::to_string(status));
  }
  if (!report.summary) {
    faults.emplace_back("no summary line");
  } else {
    // With 10 checks, 2 of them ignored and 1 expected to fail, 7 must have passed.
    const auto passed = static_cast<std::int64_t>(checks.size()) - ignored - failed;
    const std::pair<const char*, std::int64_t> counts[] = {
        {"passed", passed}, {"failed", failed}, {"ignored", ignored}};
    for (const auto& [field, expected] : counts) {
      // A missing field reads as -1, so it is not mistaken for a count of zero.
      const std::int64_t got = report.summary->value(field, std::int64_t{-1});
      if (got != expected) {
        faults.push_back("summary: " + std::to_string(got) + " " + field + ", expected " +
                         std::to_string(expected));
      }
    }
  }

  if (row.list_leaves_daemon) {
    if (daemons_outlive_the_run && run.daemons_left == 0) {
      faults.emplace_back("the double left no daemon");
    }
    if (run.elapsed >= DAEMON_ROW_LIMIT) {
      faults.push_back("the run took " + std::to_string(run.elapsed.count()) +
                       " ms: it waited for the daemons holding its output");
    }
    // A check absent from the report was already named above, so it is passed over here. The
    // search text begins with a newline: the leak must stand at the start of a line after the
    // first.
    for (const std::string_view name : checks_running_list()) {
      const auto got = report.checks.find(name);
      if (got != report.checks.end() &&
          got->second.output.find("\n  LEAK: ") == std::string::npos) {
        faults.push_back(std::string(name) +
                         ": its output names no leak: " + quoted(got->second.output));
      }
    }
  }
  return faults;
}

}  // namespace selftest
