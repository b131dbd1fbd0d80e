#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "harness/host.h"
#include "harness/report_common.h"
#include "harness/xml_writer.h"

namespace harness::detail {

namespace {

// A failure's message attribute is a headline: the whole text is in the element's body.
constexpr std::size_t HEADLINE_LIMIT = 200;

// The first line of a message, cut to HEADLINE_LIMIT bytes at a character boundary.
std::string headline(std::string_view message) {
  // Without a newline, find gives npos and substr takes the whole message.
  std::string_view line = message.substr(0, message.find('\n'));
  if (line.size() <= HEADLINE_LIMIT) return std::string(line);
  // The byte at `end` is the first one cut off. If it is a UTF-8 continuation byte, the cut would
  // split a character, so `end` moves back to that character's lead byte. A three-byte character
  // at bytes 199 to 201 is dropped whole and 199 bytes are kept. The dots come on top of the
  // limit.
  std::size_t end = HEADLINE_LIMIT;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0U) == 0x80) --end;
  return std::string(line.substr(0, end)) + "...";
}

// "2026-12-15T10:38:31": the schema's timestamp has no zone; it is UTC.
std::string utc_timestamp(std::chrono::system_clock::time_point when) {
  // floor rounds towards the past even before 1970, so `time - day` below stays within one day and
  // is not negative.
  const auto time = std::chrono::floor<std::chrono::seconds>(when);
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  // A four-digit year gives 19 characters, so the text fits and snprintf's return value is the
  // length to copy, without the terminating null.
  char buffer[32];
  const int length = std::snprintf(
      buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()));
  return {buffer, static_cast<std::size_t>(length)};
}

// One JUnit XML document, written when the run ends, in the form that the JUnit schema CI servers
// read allows. Lists like the pretty report. A check run again carries each earlier attempt's
// failure as Maven Surefire marks its reruns, which CI servers and report tools read: a
// <flakyFailure> for each when the check then passed, a <rerunFailure> for each beside the
// <failure> of its end when it did not.
class JunitReporter final : public Reporter {
 public:
  JunitReporter(ReportSettings settings, std::ostream& out)
      : settings_(std::move(settings)), out_(out) {}

  void list(std::span<const ListedCheck> checks) override { write_plain_list(out_, checks, true); }
  void run_started(std::size_t /*count*/) override {}
  void check_finished(const Entry& /*entry*/, const CheckResult& /*result*/) override {}

  void run_finished(const RunSummary& summary) override {
    const Counts counts = count(summary.results);
    const std::string tests = std::to_string(summary.results.size());
    const std::string failures = std::to_string(counts.failed);
    const std::string skipped = std::to_string(counts.ignored + counts.not_run);
    const std::string time = seconds_text(summary.elapsed, 3);
    XmlWriter xml(out_);
    xml.open("testsuites", {{"name", settings_.suite_name},
                            {"tests", tests},
                            {"failures", failures},
                            {"errors", "0"},
                            {"time", time}});
    xml.open("testsuite", {{"name", settings_.suite_name},
                           {"tests", tests},
                           {"failures", failures},
                           {"errors", "0"},
                           {"skipped", skipped},
                           {"time", time},
                           {"timestamp", utc_timestamp(settings_.started_at)},
                           {"hostname", host_name()}});
    xml.open("properties", {});
    if (!settings_.subject_path.empty()) {
      xml.empty("property", {{"name", settings_.subject_name}, {"value", settings_.subject_path}});
    }
    xml.empty("property", {{"name", SEED_NAME}, {"value", std::to_string(settings_.seed)}});
    // Which checks ran no kerv.exe: a JUnit test case has no room for it.
    if (const std::string checks = in_process_checks(settings_); !checks.empty()) {
      xml.empty("property", {{"name", "in_process"}, {"value", checks}});
    }
    xml.close();
    for (std::size_t i = 0; i < summary.results.size(); ++i) {
      write_case(xml, *summary.selected[i], summary.results[i]);
    }
    xml.close();
    xml.close();
  }

 private:
  void write_case(XmlWriter& xml, const Entry& entry, const CheckResult& result) {
    const std::string time = seconds_text(result.duration, 3);
    const XmlWriter::Attributes attributes{
        {"classname", settings_.suite_name}, {"name", entry.name}, {"time", time}};
    const bool show_output =
        !result.output.empty() && (result.outcome == Outcome::failed ||
                                   (result.outcome == Outcome::passed && settings_.show_output));
    if (result.outcome == Outcome::passed && !show_output && result.earlier_failures.empty()) {
      xml.empty("testcase", attributes);
      return;
    }
    xml.open("testcase", attributes);
    switch (result.outcome) {
      case Outcome::failed:
        xml.text("failure", {{"message", headline(result.message)}, {"type", "assert"}},
                 failure_text(entry, result));
        break;
      case Outcome::ignored:
        xml.empty("skipped", {{"message", result.reason}});
        break;
      case Outcome::not_run:
        xml.empty("skipped", {{"message", "not run"}});
        break;
      case Outcome::passed:
        break;
    }
    // Surefire's element for a rerun's failure holds its text in <stackTrace>.
    const char* rerun = result.outcome == Outcome::passed ? "flakyFailure" : "rerunFailure";
    for (const std::string& failure : result.earlier_failures) {
      xml.open(rerun, {{"message", headline(failure)}, {"type", "assert"}});
      xml.text("stackTrace", {}, failure);
      xml.close();
    }
    if (show_output) xml.text("system-out", {}, result.output);
    xml.close();
  }

  ReportSettings settings_;
  // Held by reference, so the stream must outlive the reporter.
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(ReportSettings settings, std::ostream& out) {
  return std::make_unique<JunitReporter>(std::move(settings), out);
}

}  // namespace harness::detail
