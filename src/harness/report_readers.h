#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The harness's reports read back as their consumers read them: libtest's json event stream, the
// JUnit XML document, and the text report's lines and summary. A program can check with these,
// anywhere and without tools of its own, that a run reported what it did.
namespace harness {

// What a report says of one check.
struct ReportedCheck {
  // "ok", "failed", "ignored" or "not run".
  std::string outcome;
  // A failure's whole message (json, JUnit), or an ignored check's reason; the text report
  // gives neither.
  std::string message;
  // What the check printed, as the report carries it: json, the event's stdout; JUnit, the
  // captured output and then the failure's text.
  std::string output;
  // The failures of its earlier attempts, when it was run again (json: `earlier_failures`; JUnit:
  // each <flakyFailure> or <rerunFailure>); the text report gives none.
  std::vector<std::string> earlier_failures;
};

// The counts of a run's summary.
struct ReportedCounts {
  std::int64_t passed = 0;
  std::int64_t failed = 0;
  std::int64_t ignored = 0;
  bool operator==(const ReportedCounts&) const = default;
};

// One report of one run, as read.
struct ReadReport {
  // Every way in which the report would mislead its consumers (a malformed line or document, an
  // event out of order, counts that disagree with its own checks); empty when none.
  std::vector<std::string> faults;
  // The path of the run's subject (the kerv.exe it checked) as the report names it.
  std::string subject_path;
  // The run's seed as the report names it (decimal); empty when it names none.
  std::string seed;
  std::map<std::string, ReportedCheck, std::less<>> checks;
  // Checks that the report names more than once.
  std::vector<std::string> duplicates;
  // The summary's counts and whether it calls the run failed; none when it has no summary.
  std::optional<ReportedCounts> counts;
  bool run_failed = false;
};

// A json report (one event per line); `subject_name` is the field of the started event that names
// the subject. Its faults are those a consumer written for libtest's json would trip on: a line
// that is no object, an event kind libtest never sends, a missing or mistyped field, a check that
// ends without having started or ends twice, a stream that does not open and close as libtest's
// does, final counts that disagree with the events.
ReadReport read_json_report(std::string_view stream, std::string_view subject_name);

// A JUnit report; `subject_name` is the suite property that names the subject. Its faults: a
// document that is not whole, well-formed XML, a suite without its counts, a failure whose text
// is not a check's failure, an earlier failure that its check's end belies (a <flakyFailure> of a
// failed check, a <rerunFailure> of a passed one), counts that disagree with the test cases.
ReadReport read_junit_report(std::string_view document, std::string_view subject_name);

// A pretty text report: the subject it names first, the seed, each check's line and the summary
// line. Its
// faults: a check with no line, or a report with no summary.
ReadReport read_text_report(std::string_view report, std::string_view subject_name);

}  // namespace harness
