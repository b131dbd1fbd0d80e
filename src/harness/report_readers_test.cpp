/*
 * Checks the XML reader and the three report readers against known input. The XML tests feed small
 * documents to read_xml and compare the fault or the decoded tree. The round trip runs a
 * four-check registry through the harness once for each stdout format, with a JUnit file written
 * beside it, and expects each reader to give back the same outcomes, counts and seed. The last
 * test hands the readers handwritten reports that contradict themselves and expects one fault for
 * each contradiction.
 */
#include "harness/report_readers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/check.h"
#include "harness/harness.h"
#include "harness/xml_reader.h"
#include "support/fixtures.h"

namespace harness {
namespace {

using detail::read_xml;

TEST(XmlReaderTest, TakesWholeWellFormedDocumentsOnly) {
  struct Case {
    std::string text;
    std::string fault;  // the start of the fault; empty for a well-formed document
  };
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The first row packs accepted forms together: both quote styles, references, CDATA, a comment
  // and a two-byte character. Further down, the bytes ED A0 80 would encode a surrogate, which
  // UTF-8 forbids.
  const Case cases[] = {
      {head + "<a x=\"1 &amp; &#10;&#x9;\" y='2'>\n  <b/>t&lt;ext\xc3\xa9<![CDATA[<&]]><!-- c "
              "-->\n</a>\n",
       ""},
      {head + "<a>\n  <b>\n", "<b> never closed"},
      {head + "<a>&</a>", "an unended reference"},
      {head + "<a>&nbsp;</a>", "an unknown reference"},
      {head + "<a>&#0;</a>", "a reference to no character XML allows"},
      {head + "<a><b></a></b>", "</a> closes <b>"},
      {head + "<a>\xff</a>", "a byte that is no character XML allows"},
      {head + "<a>\x01</a>", "a byte that is no character XML allows"},
      {head + "<a>\xed\xa0\x80</a>", "a byte that is no character XML allows"},
      {head + "<a x=1/>", "a quoted attribute value expected"},
      {head + "<a x=\"<\"/>", "'<' in an attribute value"},
      {head + "<a x=\"1\" x=\"2\"/>", "a repeated attribute"},
      {head + "<a/><b/>", "content after the root element"},
      {head + "<a>]]></a>", "']]>' in text"},
      {"", "no root element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string fault = read_xml(c.text).fault;
    // An empty prefix would match whatever fault came back, so a well-formed document is compared
    // in full; for the others, the text after the prefix is left open.
    if (c.fault.empty()) {
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_EQ(fault.rfind(c.fault, 0), 0u) << fault;
    }
  }
}

TEST(XmlReaderTest, GivesElementsWithTheirAttributesAndTextDecoded) {
  // The line end written as a reference survives in x, while the raw tab in y becomes a space and
  // CR LF in text becomes one LF, as XML's normalisation asks.
  const auto document = read_xml(
      "<?xml version=\"1.0\"?>\n<a x=\"1 &amp; &#10;2\" y='\t3'>t&lt;e<![CDATA[<&]]>\r\n"
      "<b z=\"&#x20AC;\"/>xt</a>");
  ASSERT_EQ(document.fault, "");
  EXPECT_EQ(document.root.name, "a");
  ASSERT_NE(document.root.attribute("x"), nullptr);
  EXPECT_EQ(*document.root.attribute("x"), "1 & \n2");
  EXPECT_EQ(*document.root.attribute("y"), " 3");
  EXPECT_EQ(document.root.attribute("z"), nullptr);
  EXPECT_EQ(document.root.text, "t<e<&\nxt");
  ASSERT_EQ(document.root.children.size(), 1u);
  EXPECT_EQ(*document.root.children[0].attribute("z"), "\xE2\x82\xAC");
}

// A small registry whose run every reader must read back as it went: what passed, what failed
// with which whole message, what was ignored, which ran again after which failures, the counts and
// the subject.
void passes() {}
// Expected to read back as a pass with this one earlier failure, whose message has markup, quotes
// and a second line to carry through escaping.
void passes_again() { harness::run_again_after("first <try> & \"busy\"\nsecond line"); }
// Expected to end as failed with the last message, and with "first" and "second" as its earlier
// failures in that order.
void fails() {
  harness::run_again_after("first");
  harness::run_again_after("second");
  harness::fail("two lines\n  and <markup> & \"quotes\"");
}
// An exception from outside the harness must also count as a failure, with its what() text as the
// message.
void throws() { throw std::runtime_error("not an assertion"); }

Entry make(std::string_view name, RunFn run, bool ignore = false) {
  Entry entry;
  entry.name = name;
  entry.source_path = "checks.cpp";
  entry.run = run;
  entry.ignore = ignore;
  if (ignore) entry.ignore_message = "not today";
  return entry;
}

const Entry PASSES = make("a_passes", passes_again);
const Entry FAILS = make("b_fails", fails);
const Entry THROWS = make("c_throws", throws);
// Its function would pass, so running it by mistake would show as a second pass.
const Entry IGNORED = make("d_ignored", passes, true);
const std::vector<const Entry*> REGISTRY{&PASSES, &FAILS, &THROWS, &IGNORED};

TEST(ReportReadersTest, ReadBackWhatEachFormatWrote) {
  std::error_code error;
  const auto dir = support::TempDir::create(error);
  ASSERT_TRUE(dir.has_value()) << error.message();
  const std::string junit_file = (dir->path() / "report.xml").string();
  // Each round runs the registry again and reads the JUnit file again, so the JUnit reader is
  // tried next to both stdout readers.
  for (const std::string format : {"json", "pretty"}) {
    SCOPED_TRACE(format);
    std::ostringstream out;
    std::ostringstream err;
    // The seed is the largest unsigned 64-bit value, which a reader going through a double or a
    // signed integer would change.
    const std::vector<std::string> args{"--format", format,   "--junit-path",
                                        junit_file, "--seed", "18446744073709551615"};
    EXPECT_EQ(run(REGISTRY, args, out, err), 101) << err.str();
    std::ifstream junit_in(junit_file);
    const std::string junit{std::istreambuf_iterator<char>(junit_in), {}};
    // The JUnit report comes first and the stdout report last; the test against reports.back()
    // below relies on that order.
    std::vector<ReadReport> reports{read_junit_report(junit, "kerv")};
    reports.push_back(format == "json" ? read_json_report(out.str(), "kerv")
                                       : read_text_report(out.str(), "kerv"));
    for (const ReadReport& report : reports) {
      EXPECT_EQ(report.faults, std::vector<std::string>{}) << out.str() << junit;
      EXPECT_EQ(report.seed, "18446744073709551615");
      ASSERT_TRUE(report.counts.has_value());
      EXPECT_EQ(*report.counts, (ReportedCounts{1, 2, 1}));
      EXPECT_TRUE(report.run_failed);
      ASSERT_EQ(report.checks.size(), 4u);
      EXPECT_EQ(report.checks.at("a_passes").outcome, "ok");
      EXPECT_EQ(report.checks.at("b_fails").outcome, "failed");
      EXPECT_EQ(report.checks.at("c_throws").outcome, "failed");
      EXPECT_EQ(report.checks.at("d_ignored").outcome, "ignored");
      EXPECT_EQ(report.checks.at("d_ignored").message, "not today");
      // Leaves out the pretty report alone, whose reader gives no failure messages or earlier
      // failures.
      if (&report != &reports.back() || format == "json") {
        EXPECT_EQ(report.checks.at("b_fails").message, "two lines\n  and <markup> & \"quotes\"");
        EXPECT_EQ(report.checks.at("c_throws").message, "not an assertion");
        EXPECT_EQ(report.checks.at("a_passes").earlier_failures,
                  std::vector<std::string>{"first <try> & \"busy\"\nsecond line"});
        EXPECT_EQ(report.checks.at("b_fails").earlier_failures,
                  (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(report.checks.at("c_throws").earlier_failures, std::vector<std::string>{});
      }
    }
  }
}

// What a reader must not take at its word: a report whose parts disagree with each other.
TEST(ReportReadersTest, SeeReportsWhosePartsDisagree) {
  // The suite claims one failure but its only test case has no failure element, so the tally is 0
  // against 1.
  const std::string junit_without_failure =
      "<testsuites><testsuite tests=\"1\" failures=\"1\" skipped=\"0\">"
      "<testcase name=\"a\"/></testsuite></testsuites>";
  EXPECT_EQ(read_junit_report(junit_without_failure, "kerv").faults,
            std::vector<std::string>{"the suite's counts disagree with its test cases"});
  // The text lacks the "check 'a' failed at" header. The case still counts as failed, so the
  // suite's numbers agree and no second fault appears.
  const std::string junit_bare_failure =
      "<testsuites><testsuite tests=\"1\" failures=\"1\" skipped=\"0\">"
      "<testcase name=\"a\"><failure message=\"m\">m</failure></testcase></testsuite></testsuites>";
  EXPECT_EQ(read_junit_report(junit_bare_failure, "kerv").faults,
            std::vector<std::string>{"a: a <failure> whose text is not the check's failure"});
  // Check a has a failure in the right form and b has none, so the counts 2, 1 and 0 hold; only
  // the names of the earlier-failure elements contradict how each check ended.
  const std::string junit_flaky_and_failed =
      "<testsuites><testsuite tests=\"2\" failures=\"1\" skipped=\"0\"><testcase name=\"a\">"
      "<failure message=\"m\">check 'a' failed at a.cpp:1:1:\nm\n</failure>"
      "<flakyFailure message=\"x\"/></testcase><testcase name=\"b\"><rerunFailure/></testcase>"
      "</testsuite></testsuites>";
  EXPECT_EQ(read_junit_report(junit_flaky_and_failed, "kerv").faults,
            (std::vector<std::string>{"a: a <flakyFailure> of a check that did not pass",
                                      "b: a <rerunFailure> of a check that passed"}));
  EXPECT_EQ(read_json_report("{\"type\":\"suite\",\"event\":\"started\",\"test_count\":1}\n"
                             "{\"type\":\"test\",\"event\":\"started\",\"name\":\"a\"}\n"
                             "{\"type\":\"test\",\"event\":\"ok\",\"name\":\"a\",\"flaky\":true}\n"
                             "{\"type\":\"suite\",\"event\":\"ok\",\"passed\":1,\"failed\":0,"
                             "\"ignored\":0,\"measured\":0,\"filtered_out\":0,\"exec_time\":0}\n",
                             "kerv")
                .faults,
            std::vector<std::string>{"line 3: a called flaky without an earlier failure"});
  // The lines give one pass and one failure where the summary says two passes.
  const std::string text_miscounted =
      "test a ... ok\ntest b ... FAILED\n\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 "
      "measured; 0 filtered out; finished in 0.01s\n";
  EXPECT_EQ(read_text_report(text_miscounted, "kerv").faults,
            std::vector<std::string>{"the summary's counts disagree with the checks' lines"});
  EXPECT_EQ(read_text_report("test a ... ok\n", "kerv").faults,
            std::vector<std::string>{"no summary line"});
}

}  // namespace
}  // namespace harness
