/*
 * Turns a JUnit XML document into a ReadReport and collects what is inconsistent as faults. The
 * parsed tree is walked once: the suite's properties give the subject and seed, then each named
 * test case becomes a ReportedCheck while its outcome is tallied. Only after that are the suite's
 * own attributes compared with the tally, so the checks are kept even when the counts are missing.
 * A document that does not parse, or that has no suite, ends the reading early with one fault and
 * no counts.
 */
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/report_common.h"
#include "harness/report_readers.h"
#include "harness/xml_reader.h"

namespace harness {

namespace {

using detail::XmlElement;

const XmlElement* child(const XmlElement& element, std::string_view name) {
  for (const XmlElement& c : element.children) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The whole attribute must be a non-negative decimal: "12x" leaves a character over, an empty text
// holds no number and a value too big for 64 bits sets an error, so each reads as absent.
std::optional<std::int64_t> count_attribute(const XmlElement& element, std::string_view key) {
  const std::string* text = element.attribute(key);
  if (text == nullptr) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size() || value < 0) return std::nullopt;
  return value;
}

// A failure's text is the check's failure as the text reports show it: "check 'NAME' failed at
// PLACE:" on a line of its own, then the whole message and a line end. The message, or nothing
// when the text has another form.
std::optional<std::string> failure_message(std::string_view text, std::string_view name) {
  const std::string head = "check '" + std::string(name) + "' failed at ";
  // The colons inside a place are not followed by a line end, so the first colon that is closes
  // the header. In "check 'a' failed at a.cpp:1:1:\nm\n" it is at 29, and the message is the one
  // byte from 31 up to the last line end at 32.
  const std::size_t line_end = text.find(":\n");
  if (!text.starts_with(head) || line_end == std::string_view::npos || !text.ends_with('\n')) {
    return std::nullopt;
  }
  const std::size_t from = line_end + 2;
  // When the header's line end is also the last byte there is no message, and the subtraction
  // below would wrap around.
  if (from > text.size() - 1) return std::string();
  return std::string(text.substr(from, text.size() - 1 - from));
}

}  // namespace

ReadReport read_junit_report(std::string_view document, std::string_view subject_name) {
  ReadReport report;
  const detail::XmlDocument xml = detail::read_xml(document);
  if (!xml.fault.empty()) {
    report.faults.push_back(xml.fault);
    return report;
  }
  const XmlElement* suite = xml.root.name == "testsuites" ? child(xml.root, "testsuite") : nullptr;
  if (suite == nullptr) {
    report.faults.emplace_back("no <testsuites> holding a <testsuite>");
    return report;
  }
  if (const XmlElement* properties = child(*suite, "properties")) {
    for (const XmlElement& property : properties->children) {
      const std::string* name = property.attribute("name");
      const std::string* value = property.attribute("value");
      if (name != nullptr && value != nullptr && *name == subject_name)
        report.subject_path = *value;
      if (name != nullptr && value != nullptr && *name == detail::SEED_NAME) report.seed = *value;
    }
  }
  ReportedCounts cases;
  std::int64_t skipped = 0;
  for (const XmlElement& test : suite->children) {
    if (test.name != "testcase") continue;
    const std::string* name = test.attribute("name");
    if (name == nullptr) {
      report.faults.emplace_back("a <testcase> without a name");
      continue;
    }
    ReportedCheck check{"ok", {}, {}, {}};
    // Output goes in before the failure's text is appended, whatever order the elements have in
    // the document.
    if (const XmlElement* out = child(test, "system-out")) check.output = out->text;
    if (const XmlElement* failure = child(test, "failure")) {
      check.outcome = "failed";
      check.output += failure->text;
      const auto message = failure_message(failure->text, *name);
      if (!message) {
        report.faults.push_back(*name + ": a <failure> whose text is not the check's failure");
      } else {
        check.message = *message;
        // A cut headline is compared as a prefix: "first li..." fits "first line".
        const std::string* headline = failure->attribute("message");
        const std::string first_line = message->substr(0, message->find('\n'));
        if (headline == nullptr ||
            !(*headline == first_line ||
              (headline->ends_with("...") &&
               first_line.starts_with(headline->substr(0, headline->size() - 3))))) {
          report.faults.push_back(*name + ": a <failure> whose message is not its text's headline");
        }
      }
      ++cases.failed;
    } else if (const XmlElement* skip = child(test, "skipped")) {
      // Ignored and not run share one element and are told apart by its message. Both count as
      // skipped, as in the suite's attribute, but only the ignored go into cases.ignored.
      const std::string* reason = skip->attribute("message");
      check.message = reason == nullptr ? std::string() : *reason;
      check.outcome = check.message == "not run" ? "not run" : "ignored";
      if (check.outcome == "ignored") ++cases.ignored;
      ++skipped;
    } else {
      ++cases.passed;
    }
    for (const XmlElement& earlier : test.children) {
      if (earlier.name != "flakyFailure" && earlier.name != "rerunFailure") continue;
      const XmlElement* text = child(earlier, "stackTrace");
      check.earlier_failures.push_back(text == nullptr ? earlier.text : text->text);
      if ((earlier.name == "flakyFailure") != (check.outcome == "ok")) {
        report.faults.push_back(*name + ": a <" + earlier.name + "> of a check that " +
                                (check.outcome == "ok" ? "passed" : "did not pass"));
      }
    }
    // The first check of a name is kept; a repeat leaves the map as it is and is noted by name.
    const auto [where, fresh] = report.checks.try_emplace(*name, std::move(check));
    if (!fresh) report.duplicates.push_back(*name);
  }
  const auto tests = count_attribute(*suite, "tests");
  const auto failures = count_attribute(*suite, "failures");
  const auto skips = count_attribute(*suite, "skipped");
  if (!tests || !failures || !skips) {
    report.faults.emplace_back("a <testsuite> without its tests, failures and skipped counts");
    return report;
  }
  // Named test cases a, b, a give two checks and one duplicate, so three cases.
  const auto case_count =
      static_cast<std::int64_t>(report.checks.size() + report.duplicates.size());
  if (*tests != case_count || *failures != cases.failed || *skips != skipped) {
    report.faults.emplace_back("the suite's counts disagree with its test cases");
  }
  // Checks not run are in none of these counts: 6 tests with 2 failures and 3 skipped, 1 of them
  // ignored, read as 1 passed, 2 failed, 1 ignored.
  report.counts = ReportedCounts{*tests - *failures - *skips, *failures, cases.ignored};
  report.run_failed = *failures > 0;
  return report;
}

}  // namespace harness
