/*
 * Feeds made-up check results to the reporters and compares the text they write. The main path
 * pairs SELECTED with fixed_results by index, sends both through report_in, which calls a reporter
 * in the order of a run, and hands the text to expect_report, which has a branch for each format.
 * Other tests cover the in-process summary, the long-running notice, the listings and the JUnit
 * escaping. The checkers are tested too, xml_fault and the report_consumers functions, with broken
 * input that they must reject.
 */
#include "harness/report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "harness/report_common.h"
#include "report_consumers.h"
#include "support/fixtures.h"

namespace {

using harness::Entry;
using harness::detail::CheckResult;
using harness::detail::ListedCheck;
using harness::detail::Outcome;
using harness::detail::Reporter;
using harness::detail::ReportFormat;
using harness::detail::RunSummary;

// The end column is the length of the name, so the json listing below expects 8 for "a_passes" and
// 9 for "c_ignored". Changing the lines or columns here changes that expected text as well.
Entry make_entry(std::string_view name, bool in_process = false) {
  Entry entry;
  entry.name = name;
  entry.in_process = in_process;
  entry.source_path = "checks.cpp";
  entry.start_line = entry.end_line = 7;
  entry.start_col = 1;
  entry.end_col = name.size();
  return entry;
}

// What a check can put in a report: markup, a CDATA end, escapes, NUL, invalid UTF-8, CR.
const std::string HOSTILE =
    std::string("<b>&amp;</b> ]]> \"q\" 'a' \x1b[31m\x01\xff\xc3\x28 ") + '\0' + " \r\n tail";
// The first line has 29 bytes, short enough to stand uncut as a JUnit headline. The 1 MiB behind
// it makes a second copy of the message show in the size of the report.
const std::string LARGE_MESSAGE = "first line of a large message\n" + std::string(1 << 20, 'y');

// Calls a library here instead of running the subject.
const Entry PASSES = make_entry("a_passes", true);
const Entry FAILS = make_entry("b_fails_hostile");
Entry make_ignored() {
  Entry entry = make_entry("c_ignored");
  entry.ignore = true;
  entry.ignore_message = "slow";
  return entry;
}
const Entry IGNORED = make_ignored();
const Entry LARGE = make_entry("d_fails_large");
const Entry INTERRUPTED = make_entry("e_interrupted");
const Entry NOT_RUN = make_entry("f_not_run");
// The order matters: fixed_results fills its vector by these positions, from 0 for a_passes to 5
// for f_not_run.
const std::vector<const Entry*> SELECTED{&PASSES, &FAILS, &IGNORED, &LARGE, &INTERRUPTED, &NOT_RUN};

CheckResult failed(std::string message, std::string output) {
  CheckResult result;
  result.outcome = Outcome::failed;
  result.duration = std::chrono::milliseconds(20);
  result.message = std::move(message);
  result.file = "checks.cpp";
  result.line = 9;
  result.column = 3;
  result.output = std::move(output);
  return result;
}

// What an attempt of a check that ran again failed with.
const std::string EARLIER = "timed out <beside> & \"others\"\nsecond line";

// One run that was interrupted: a pass (after a failed attempt), two failures (one after two
// failed attempts), an ignored check, one check cancelled by the interrupt and one never started.
std::vector<CheckResult> fixed_results() {
  // The elements start with default values, and the outcome then is not_run. The last element is
  // left untouched, which makes f_not_run a check that never started.
  std::vector<CheckResult> results(SELECTED.size());
  results[0].outcome = Outcome::passed;
  results[0].duration = std::chrono::milliseconds(5);
  results[0].output = "hello\n";
  results[0].earlier_failures = {EARLIER};
  // HOSTILE has a line end of its own, so the first line of this message, the part a headline
  // takes, already ends inside the first copy.
  results[1] = failed("bad " + HOSTILE + "\nsecond line " + HOSTILE, "out " + HOSTILE);
  results[2].outcome = Outcome::ignored;
  results[2].reason = "slow";
  results[3] = failed(LARGE_MESSAGE, "some output\n");
  // Two earlier failures, so that a report also has to keep their order.
  results[3].earlier_failures = {EARLIER, "again"};
  // The outcome stays not_run; this flag alone separates a check that was cut short from one that
  // never started.
  results[4].interrupted = true;
  results[4].duration = std::chrono::milliseconds(7);
  return results;
}

// The program the run's checks ran, with what a path may hold.
const std::string SUBJECT_PATH = "/opt/a \"b\" & <c>/kerv.exe";
// The largest seed, which a reader that holds numbers as doubles could not read back.
constexpr std::uint64_t SEED = 18446744073709551615u;
// A literal of its own, not made from SEED, so the two must be changed together.
const std::string SEED_TEXT = "18446744073709551615";

// Feeds the run of `selected` to a reporter as the runner does.
std::string report_in(const ReportFormat& format, std::span<const CheckResult> results,
                      std::span<const Entry* const> selected = SELECTED) {
  // The reporter writes to this stream until run_finished, so the stream is declared first and
  // outlives it.
  std::ostringstream out;
  harness::detail::ReportSettings settings;
  settings.subject_name = "kerv";
  settings.subject_path = SUBJECT_PATH;
  settings.subject_file = "kerv.exe";
  settings.selected = selected;
  settings.seed = SEED;
  const std::unique_ptr<Reporter> reporter = format.make(settings, out);
  reporter->run_started(selected.size());
  for (std::size_t i = 0; i < selected.size(); ++i) {
    // Passed over here and reported in the second loop. An interrupted check has the same outcome
    // but did start, so it goes on to check_started and check_finished.
    if (results[i].outcome == Outcome::not_run && !results[i].interrupted) continue;
    // An ignored check is finished without having been started, and a reporter that does not ask
    // for start events gets none.
    if (reporter->wants_check_started() && results[i].outcome != Outcome::ignored) {
      reporter->check_started(*selected[i]);
    }
    reporter->check_finished(*selected[i], results[i]);
  }
  // Checks that never started are reported after the last finished one and before the summary.
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (results[i].outcome == Outcome::not_run && !results[i].interrupted) {
      reporter->check_not_run(*selected[i]);
    }
  }
  // The summary refers to the caller's entries and results by the same index, so results needs at
  // least as many elements as selected.
  RunSummary summary;
  summary.selected = selected;
  summary.results = results;
  summary.filtered_out = 2;
  summary.interrupted = true;
  // Shown as "1.50s" in the text reports.
  summary.elapsed = std::chrono::milliseconds(1500);
  reporter->run_finished(summary);
  return out.str();
}

// Gives the schema checker's fault for a document, or an empty string when it finds none. A
// missing temporary directory is returned as a fault too, so it cannot pass for a valid document.
std::string junit_fault(const std::string& document) {
  std::error_code error;
  const auto dir = support::TempDir::create(error);
  if (!dir) return "no temporary directory: " + error.message();
  const auto file = dir->path() / "report.xml";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the checker opens it. Binary mode keeps the line ends as the report wrote them.
  std::ofstream(file, std::ios::binary) << document;
  return report_consumers::junit_schema_fault(file);
}

std::vector<nlohmann::json> json_lines(const std::string& stream) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(stream);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions turned off, a line that is not JSON becomes a discarded value, so there is
    // still one event for each line.
    events.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return events;
}

// What each format must show of the fixed run, beyond what its consumer requires.
void expect_report(std::string_view format, const std::string& report) {
  // Used for the JUnit size limit: the message has 1,048,606 bytes and the report may have a tenth
  // more, so a second copy could not fit.
  const std::size_t whole_message = LARGE_MESSAGE.size();
  if (format == "pretty" || format == "terse") {
    // A match at position 0 pins the whole head of the report: subject, in-process checks, seed
    // and count, in that order with nothing before them.
    EXPECT_EQ(report.rfind("kerv under check: " + SUBJECT_PATH +
                               "\nin this process, not kerv.exe: a_passes\nseed: " + SEED_TEXT +
                               "\n\nrunning 6 tests\n",
                           0),
              0u);
    // The summary adds up to the six checks: 1 passed, 2 failed and 1 ignored, with the remaining
    // 2 on the interrupted line.
    for (const std::string& part :
         {std::string("\nrunning 6 tests\n"),
          std::string("check 'b_fails_hostile' failed at checks.cpp:9:3:\nbad "),
          std::string(
              "\ntest result: FAILED. 1 passed; 2 failed; 1 ignored; 0 measured; 2 filtered "
              "out; finished in 1.50s\ninterrupted: 2 checks not run\n\n")}) {
      EXPECT_NE(report.find(part), std::string::npos) << part;
    }
    // The check the interrupt cut short is neither failed nor passed.
    EXPECT_EQ(report.find("check 'e_interrupted' failed"), std::string::npos);
    EXPECT_TRUE(report.ends_with("\ninterrupted: 2 checks not run\n\n"));
    // A check run again reads as its end alone there.
    EXPECT_EQ(report.find("timed out <beside>"), std::string::npos);
  }
  if (format == "pretty") {
    // Both lines are in one string, so the ignored check must come directly before the large
    // failure, as in SELECTED.
    EXPECT_NE(report.find("test c_ignored ... ignored, slow\ntest d_fails_large ... FAILED\n"),
              std::string::npos);
    EXPECT_NE(report.find("test e_interrupted ... not run\n"), std::string::npos);
    EXPECT_NE(report.find("test f_not_run ... not run\n"), std::string::npos);
  }
  if (format == "terse") {
    EXPECT_NE(report.find("e_interrupted --- not run\n"), std::string::npos);
    EXPECT_NE(report.find("f_not_run --- not run\n"), std::string::npos);
  }
  if (format == "json") {
    EXPECT_EQ(report_consumers::libtest_json_faults(report), std::vector<std::string>{});
    // The first event names the subject in a field called after subject_name, here "kerv".
    EXPECT_EQ(json_lines(report).front().value("kerv", ""), SUBJECT_PATH);
    for (const nlohmann::json& event : json_lines(report)) {
      if (event.value("type", "") != "test") continue;
      // Only a_passes was made as an in-process entry. An event without the field gives an empty
      // string, which equals neither text and fails.
      EXPECT_EQ(event.value("runs", ""),
                event.value("name", "") == "a_passes" ? "this process" : "kerv.exe")
          << event.dump();
    }
    // The seed has to be a JSON string: as a number it would lose digits in a reader that keeps
    // doubles.
    EXPECT_EQ(json_lines(report).front().value("seed", ""), SEED_TEXT);
    std::size_t failures = 0;
    for (const nlohmann::json& event : json_lines(report)) {
      EXPECT_NE(event.value("name", ""), "f_not_run") << "a check that never started has no event";
      // Its start event is let through; what is checked is how the check ended.
      if (event.value("name", "") == "e_interrupted" && event.value("event", "") != "started") {
        // libtest's json has no event for a check not run but "ignored".
        EXPECT_EQ(event.value("event", ""), "ignored");
        EXPECT_EQ(event.value("message", ""), "not run: interrupted");
      }
      // Only the closing suite event has "passed", so the opening one is passed over. The 2
      // ignored are c_ignored and e_interrupted, which json reports as ignored as well.
      if (event.value("type", "") == "suite" && event.contains("passed")) {
        EXPECT_EQ(event.value("failed", 0), 2);
        EXPECT_EQ(event.value("ignored", 0), 2);
      }
      // Run again: flaky when it passed then, and each earlier failure's message either way.
      const std::string name = event.value("name", "");
      // True for the event that ends a check; start events must carry neither of the two fields
      // tested next.
      const bool ended = event.value("type", "") == "test" && event.value("event", "") != "started";
      EXPECT_EQ(event.value("flaky", false), ended && name == "a_passes") << event.dump();
      // A null value stands for a missing field, because the lookup below falls back to null as
      // well. So checks without earlier failures must not list any.
      const auto earlier = ended && name == "a_passes" ? nlohmann::json::array({EARLIER})
                           : ended && name == "d_fails_large"
                               ? nlohmann::json::array({EARLIER, "again"})
                               : nlohmann::json();
      EXPECT_EQ(event.value("earlier_failures", nlohmann::json()), earlier) << event.dump();
      // The closing suite event may be called "failed" too, hence the test of the type. Below here
      // are only the ends of failed checks.
      if (event.value("event", "") != "failed" || event.value("type", "") != "test") continue;
      ++failures;
      // libtest's consumers show `stdout`: the reason is there, after the output.
      const std::string out = event.at("stdout");
      // at() throws when the field is missing, so a failed event must have both its output and its
      // message.
      const std::string message = event.at("message");
      EXPECT_TRUE(out.ends_with("failed at checks.cpp:9:3:\n" + message + "\n"))
          << out.substr(0, 300);
    }
    // Proves that the checks on failed events ran for b_fails_hostile and d_fails_large and were
    // not passed over.
    EXPECT_EQ(failures, 2u);
  }
  if (format == "junit") {
    // The schema check needs a program of the build machine; where none can be run, the text
    // comparisons below still apply.
    if (report_consumers::can_run_build_machine_programs()) {
      EXPECT_EQ(junit_fault(report), "");
    }
    // The large message once, in the failure's body; its first line alone in the attribute.
    EXPECT_LT(report.size(), whole_message + whole_message / 10);
    EXPECT_NE(report.find("<failure message=\"first line of a large message\" type=\"assert\">"),
              std::string::npos);
    // The host name depends on the machine, so only the presence of the attribute is checked; the
    // timestamp at the end is treated the same way.
    EXPECT_NE(report.find(" hostname=\""), std::string::npos);
    // Run again as Surefire marks it: each earlier failure a <flakyFailure> of the check that
    // passed then, a <rerunFailure> beside the <failure> of the one that did not.
    const std::string earlier =
        " message=\"timed out &lt;beside&gt; &amp; &quot;others&quot;\" type=\"assert\">\n"
        "        <stackTrace>timed out &lt;beside&gt; &amp; \"others\"\nsecond line</stackTrace>\n";
    // The 5 ms of the result are written as 0.005 seconds. The flaky element must directly follow
    // the opening of its test case, and quotes are escaped in the attribute but not in the text.
    EXPECT_NE(report.find("name=\"a_passes\" time=\"0.005\">\n      <flakyFailure" + earlier),
              std::string::npos)
        << report.substr(0, 2000);
    // The searches that follow start at this test case, so a match in a_passes cannot satisfy
    // them.
    const std::size_t large = report.find("name=\"d_fails_large\"");
    const std::size_t rerun = report.find("</failure>\n      <rerunFailure" + earlier, large);
    EXPECT_NE(rerun, std::string::npos);
    // The earlier match begins with the ten bytes of the closing failure tag; searching on from
    // there requires "again" to come after the first rerun.
    EXPECT_NE(report.find("<rerunFailure message=\"again\"", rerun + 10), std::string::npos);
    // No flaky element may follow from here to the end, since none of the later checks passed.
    EXPECT_EQ(report.find("flakyFailure", large), std::string::npos);
    // Pins the order of the properties, the escaping of the path and that the first test case
    // comes right after them.
    EXPECT_NE(
        report.find(
            "    <properties>\n      <property name=\"kerv\" value=\"/opt/a "
            "&quot;b&quot; &amp; &lt;c&gt;/kerv.exe\"/>\n      <property name=\"seed\" value=\"" +
            SEED_TEXT +
            "\"/>\n      <property name=\"in_process\" value=\"a_passes\"/>\n    </properties>\n"
            "    <testcase "),
        std::string::npos);
    EXPECT_NE(report.find(" timestamp=\""), std::string::npos);
  }
}

// The checks that run no subject, named at the head of the text reports and as a JUnit property: a
// family of them all as the family.
TEST(ReportTest, NamesTheChecksThatRunInThisProcess) {
  const Entry family_a = make_entry("contract::json::a", true);
  const Entry family_b = make_entry("contract::json::b", true);
  const Entry mixed_in = make_entry("contract::mixed::a", true);
  const Entry mixed_out = make_entry("contract::mixed::b");
  const Entry library = make_entry("library", true);
  const Entry tool = make_entry("tool");
  // The two json checks have a mixed one between them, so grouping must not depend on a family's
  // members being neighbours.
  const Entry* selected[] = {&tool, &family_a, &mixed_in, &family_b, &mixed_out, &library};
  harness::detail::ReportSettings settings;
  settings.subject_file = "kerv.exe";
  settings.selected = selected;
  // All of contract::json runs in process and is folded into one pattern. contract::mixed also
  // holds a check that does not, so its in-process member is named alone, and tool is left out.
  EXPECT_EQ(harness::detail::in_process_checks(settings),
            "contract::json::*, contract::mixed::a, library");
  const Entry* none[] = {&tool, &mixed_out};
  settings.selected = none;
  // An empty result is what makes the JUnit reporter leave the in_process property out.
  EXPECT_EQ(harness::detail::in_process_checks(settings), "");
}

// A check that runs long is noted; without a time limit the note says how to set one, since a
// hanging tool would hang the run.
TEST(ReportTest, LongRunningNoticeNamesTheTimeLimitWhenThereIsNone) {
  for (const bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "with --check-timeout" : "without");
    harness::detail::ReportSettings settings;
    settings.time_limited = limited;
    std::ostringstream out;
    const auto reporter = harness::detail::find_report_format("pretty")->make(settings, out);
    reporter->check_long_running(PASSES, std::chrono::seconds(60));
    // The hint about the option must vanish once a limit is set; the rest of the notice is the
    // same in both rounds.
    EXPECT_EQ(out.str(), "test a_passes has been running for over 60 seconds" +
                             std::string(limited ? ""
                                                 : " (--check-timeout SECS fails a check "
                                                   "that runs longer)") +
                             "\n");
  }
}

TEST(ReportTest, EveryFormatReportsTheSameRunForItsReaders) {
  const std::vector<CheckResult> results = fixed_results();
  std::vector<std::string_view> names;
  for (const ReportFormat& format : harness::detail::report_formats()) {
    SCOPED_TRACE(std::string(format.name));
    // The names are gathered to be compared as a whole after the loop.
    names.push_back(format.name);
    const std::string report = report_in(format, results);
    ASSERT_FALSE(report.empty());
    expect_report(format.name, report);
  }
  // expect_report tests nothing for a name it has no branch for. A new format therefore fails here
  // until it is added to this list, and it needs a branch there as well.
  EXPECT_EQ(names, (std::vector<std::string_view>{"pretty", "terse", "json", "junit"}));
}

// A strict reading of the XML this report uses: elements, quoted attributes, text, the five named
// entities and numeric references, valid UTF-8, no characters XML forbids. Returns why not, or "".
std::string xml_fault(std::string_view doc) {
  // The stack of open element names, innermost last. The names are views into doc.
  std::vector<std::string_view> open;
  std::size_t roots = 0;
  std::size_t i = 0;
  const auto entity_ok = [&doc](std::size_t at) {
    static const std::regex ENTITY("&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);");
    // Twelve bytes are enough for the longest plain reference to a character, such as &#x10FFFF;
    // with its ten. match_continuous makes the match start at the ampersand itself.
    const std::string rest(doc.substr(at, 12));
    return std::regex_search(rest, ENTITY, std::regex_constants::match_continuous);
  };
  for (std::size_t k = 0; k < doc.size(); ++k) {
    const auto c = static_cast<unsigned char>(doc[k]);
    // Tab, LF and CR are the only characters below 0x20 that XML 1.0 allows.
    if (c < 0x20 && c != '\n' && c != '\r' && c != '\t') return "control character";
    // These two byte values occur in no UTF-8 sequence.
    if (c == 0xff || c == 0xfe) return "invalid UTF-8";
  }
  if (doc.rfind("<?xml", 0) == 0) i = doc.find("?>") + 2;
  while (i < doc.size()) {
    if (doc[i] != '<') {
      if (doc[i] == '&' && !entity_ok(i)) return "bad entity at " + std::to_string(i);
      // Outside the root element only line ends and spaces may stand between tags.
      if (open.empty() && doc[i] != '\n' && doc[i] != ' ') return "text outside the root";
      ++i;
      continue;
    }
    if (doc.substr(i, 2) == "</") {
      const std::size_t end = doc.find('>', i);
      // A closing tag must name the innermost open element, and must not come when none is open.
      if (end == doc.npos || open.empty() || doc.substr(i + 2, end - i - 2) != open.back()) {
        return "unbalanced close at " + std::to_string(i);
      }
      open.pop_back();
      i = end + 1;
      continue;
    }
    std::size_t k = i + 1;
    // Covers the names this report uses, including the hyphen of system-out.
    while (k < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[k])) || doc[k] == '-'))
      ++k;
    const std::string_view name = doc.substr(i + 1, k - i - 1);
    if (name.empty()) return "bad tag at " + std::to_string(i);
    // Each round takes one attribute or the end of the tag. A self-closing tag is not pushed,
    // because no closing tag will follow to take it off the stack.
    for (;;) {
      while (k < doc.size() && doc[k] == ' ') ++k;
      if (doc.substr(k, 2) == "/>") {
        k += 2;
        break;
      }
      if (k < doc.size() && doc[k] == '>') {
        open.push_back(name);
        ++k;
        break;
      }
      const std::size_t eq = doc.find('=', k);
      // The value must start with a double quote right after the equals sign. In a tag cut off by
      // the end of the document no equals sign is found, so the loop ends here too.
      if (eq == doc.npos || eq + 1 >= doc.size() || doc[eq + 1] != '"') return "bad attribute";
      const std::size_t close = doc.find('"', eq + 2);
      if (close == doc.npos) return "unclosed attribute";
      for (std::size_t v = eq + 2; v < close; ++v) {
        // A raw line end in an attribute would be read back as a space, so it has to be written as
        // a reference.
        if (doc[v] == '<' || doc[v] == '\n') return "raw character in attribute";
        if (doc[v] == '&' && !entity_ok(v)) return "bad entity in attribute";
      }
      k = close + 1;
    }
    // For two elements side by side, such as a and then b, each is pushed onto an empty stack, so
    // the second raises roots to 2.
    if (open.size() == 1 && name == open.back() && ++roots > 1) return "two roots";
    i = k;
  }
  // Passes only if every opened element was closed and a root was seen, so an empty document is a
  // fault.
  return open.empty() && roots == 1 ? "" : "unclosed elements";
}

// A check's message and output with markup, quotes, a control character and invalid UTF-8.
const Entry MARKUP = make_entry("markup");

TEST(ReportTest, JunitReportIsWellFormed) {
  const std::vector<const Entry*> selected{&PASSES, &IGNORED, &MARKUP};
  std::vector<CheckResult> results(selected.size());
  results[0].outcome = Outcome::passed;
  results[1].outcome = Outcome::ignored;
  results[1].reason = "slow";
  // The 0x02 ends the message's second line, which is only in the body, and the output brings 0x01
  // and 0xff, so both texts need their bytes replaced.
  results[2] =
      failed("bad <tag> & \"quote\"\nsecond line\x02", "out <b>&amp;</b> \"q\" 'a'\x01\xff\r\n");
  const ReportFormat* junit = harness::detail::find_report_format("junit");
  ASSERT_NE(junit, nullptr);
  const std::string report = report_in(*junit, results, selected);
  EXPECT_EQ(xml_fault(report), "") << report;
  // The one skipped case is the ignored check. The suite name was not set by report_in, so
  // "checks" is the default.
  EXPECT_NE(report.find("<testsuite name=\"checks\" tests=\"3\" failures=\"1\" errors=\"0\" "
                        "skipped=\"1\""),
            std::string::npos)
      << report;
  // The message's first line in the attribute, the whole text once in the body.
  EXPECT_NE(report.find("<failure message=\"bad &lt;tag&gt; &amp; &quot;quote&quot;\" "
                        "type=\"assert\">check 'markup' failed at "),
            std::string::npos)
      << report;
  // The control character comes back as U+FFFD, the replacement character, and the quotes stay as
  // they are because this is element text.
  EXPECT_NE(report.find(":\nbad &lt;tag&gt; &amp; \"quote\"\nsecond line\xef\xbf\xbd\n</failure>"),
            std::string::npos)
      << report;
  // The second search has a space after the name, so it finds the inner suite only. Equal
  // positions mean that no skipped attribute stands before it, in the outer tag.
  EXPECT_EQ(report.find("skipped=", report.find("<testsuites")),
            report.find("skipped=", report.find("<testsuite ")))
      << "skipped= on <testsuites>";
  EXPECT_NE(report.find("<skipped message=\"slow\"/>"), std::string::npos) << report;
  // The output already held a reference; its ampersand is escaped once more so that a reader gets
  // the original characters back.
  EXPECT_NE(report.find("<system-out>out &lt;b&gt;&amp;amp;&lt;/b&gt;"), std::string::npos)
      << report;
  // Shows that xml_fault does reject broken input: the wrong closing tag begins at offset 6, after
  // two opening tags of three bytes each.
  EXPECT_EQ(xml_fault("<a><b></a></b>"), "unbalanced close at 6");
  EXPECT_EQ(xml_fault("<a x=\"1 & 2\"/>"), "bad entity in attribute");
}

TEST(ReportTest, EveryFormatListsTheChecks) {
  const ListedCheck checks[] = {{&PASSES, false}, {&IGNORED, true}};
  for (const ReportFormat& format : harness::detail::report_formats()) {
    SCOPED_TRACE(std::string(format.name));
    std::ostringstream out;
    // A listing needs no run_started before it and no settings. The temporary reporter lives until
    // the end of this statement, long enough to write.
    format.make({}, out)->list(checks);
    if (format.name == "json") {
      EXPECT_EQ(report_consumers::libtest_json_faults(out.str()), std::vector<std::string>{});
      // Compared as a whole string, so the order of the fields is fixed along with their values.
      EXPECT_EQ(
          out.str(),
          "{\"type\":\"suite\",\"event\":\"discovery\"}\n"
          "{\"type\":\"test\",\"event\":\"discovered\",\"name\":\"a_passes\",\"ignore\":false,"
          "\"ignore_message\":\"\",\"source_path\":\"checks.cpp\",\"start_line\":7,"
          "\"start_col\":1,\"end_line\":7,\"end_col\":8}\n"
          "{\"type\":\"test\",\"event\":\"discovered\",\"name\":\"c_ignored\",\"ignore\":true,"
          "\"ignore_message\":\"slow\",\"source_path\":\"checks.cpp\",\"start_line\":7,"
          "\"start_col\":1,\"end_line\":7,\"end_col\":9}\n"
          "{\"type\":\"suite\",\"event\":\"completed\",\"tests\":2,\"benchmarks\":0,"
          "\"total\":2,\"ignored\":1}\n");
    } else if (format.name == "terse") {
      // The terse listing has no closing total.
      EXPECT_EQ(out.str(), "a_passes: test\nc_ignored: test\n");
    } else {
      // Pretty and JUnit share this plain text; a listing is not written as XML.
      EXPECT_EQ(out.str(), "a_passes: test\nc_ignored: test\n\n2 tests, 0 benchmarks\n");
    }
  }
}

// The consumer checks themselves: each fault of a stream that libtest's readers trip over is found.
TEST(ReportTest, ConsumerCheckFindsWhatBreaksLibtestReaders) {
  // The four parts joined in order make a valid stream; the rows leave one out, repeat it or put a
  // bad line in.
  const std::string start = "{\"type\":\"suite\",\"event\":\"started\",\"test_count\":1}\n";
  const std::string begin = "{\"type\":\"test\",\"event\":\"started\",\"name\":\"a\"}\n";
  const std::string ok = "{\"type\":\"test\",\"event\":\"ok\",\"name\":\"a\"}\n";
  const std::string end =
      "{\"type\":\"suite\",\"event\":\"ok\",\"passed\":1,\"failed\":0,\"ignored\":0,"
      "\"measured\":0,\"filtered_out\":0,\"exec_time\":0.1}\n";
  struct Row {
    std::string stream;
    // The exact number of faults, which can exceed one for a single mistake: a check that ends
    // twice gives 2.
    std::size_t faults;
  };
  const Row rows[] = {
      {start + begin + ok + end, 0},
      {start + begin + "{\"type\":\"test\",\"event\":\"not_run\",\"name\":\"b\"}\n" + ok + end, 1},
      {start + ok + end, 1},
      {start + begin + ok + ok + end, 2},
      {start + begin + ok, 1},
      {start + begin + "not json\n" + ok + end, 1},
      {start + begin + "{\"type\":\"test\",\"event\":\"ok\",\"name\":7}\n" + end, 3},
      {start + "{\"type\":\"test\",\"event\":\"ignored\",\"name\":\"a\"}\n" + end, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stream);
    EXPECT_EQ(report_consumers::libtest_json_faults(row.stream).size(), row.faults)
        << testing::PrintToString(report_consumers::libtest_json_faults(row.stream));
  }
  // The skip comes after the json rows, so those have been checked even where the XML tool cannot
  // run.
  if (!report_consumers::can_run_build_machine_programs()) {
    GTEST_SKIP() << "the JUnit half needs xmllint, a program of the build machine";
  }
  EXPECT_NE(junit_fault("<testsuites skipped=\"1\"/>"), "");
  // Differs from the accepted document below only in the missing tests attribute, so that is what
  // the schema must object to.
  EXPECT_NE(junit_fault("<testsuites><testsuite name=\"s\"/></testsuites>"), "");
  EXPECT_EQ(junit_fault("<testsuites><testsuite name=\"s\" tests=\"0\"/></testsuites>"), "");
}

}  // namespace
