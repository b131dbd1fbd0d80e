/*
 * Tests the harness by running small registered checks against in-memory streams and comparing
 * exit status, report text and error text. Most runs go through one helper that takes command-line
 * arguments; tests that need shorter delays, a status line or an interrupt build the runner
 * directly. The checks take no arguments, so they and their tests talk through variables at
 * namespace scope, which a test resets before the run that uses them. Where the order of report
 * lines matters, a run uses one worker thread or a single check. Where threads must meet, gates,
 * atomics and cancel events set the order.
 */
#include "harness/runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scratch.h"
#include "harness/atomic_file.h"
#include "harness/cancel_event.h"
#include "harness/check.h"
#include "harness/harness.h"
#include "harness/job_control.h"
#include "harness/options.h"
#include "report_consumers.h"
#include "support/fixtures.h"

namespace {

using harness::Entry;

// What one run leaves behind. The texts are copies, so they stay usable after the streams that
// collected them are gone.
struct Ran {
  int status = 0;
  std::string out;
  std::string err;
};

// The arguments hold no program name: the first element is already an option or a filter, so
// {"alpha"} selects by "alpha". The registry holds bare pointers, and the entries they point to
// must live until the run returns.
Ran run_checks(const std::vector<const Entry*>& registry, const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = harness::run(registry, args, out, err);
  return {status, out.str(), err.str()};
}

// A one-shot gate between two threads. Not std::latch: MinGW's runtime (GCC 12) builds it on an
// atomic wait that can miss its wake-up, and the waiting thread then sleeps for ever.
class Gate {
 public:
  // The flag changes under the same mutex that the waiter holds while it tests the flag. Without
  // that, the notification could fall between the waiter's test and its sleep and be lost.
  void open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Returns at once if the gate is open already, so it doesn't matter which thread arrives first.
  // The predicate is tested again after each wake-up, so a spurious one doesn't let the waiter
  // through.
  void wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  // Never goes back to false, so a gate serves one meeting; the tests below make a new one for
  // each run.
  bool open_ = false;
};

// The report without the one figure that varies from run to run.
std::string without_time(const std::string& report) {
  // Compiled once, on the first call. The pattern takes in the unit and wants exactly two
  // decimals: "finished in 0.05s" becomes "finished in T", with no "s" left, which is the form the
  // expected reports use.
  static const std::regex FINISHED("finished in [0-9]+\\.[0-9]{2}s");
  return std::regex_replace(report, FINISHED, "finished in T");
}

// Whether the running check's cancel event fires within `timeout`.
bool cancel_fires(std::chrono::milliseconds timeout) {
  return harness::detail::wait_signalled(harness::cancel_handle(), timeout);
}

// Waits until the running check is cancelled; false if it never had a cancel event.
bool wait_for_cancel() {
  // The negative timeout asks for a wait without a limit, so a check that calls this ends only
  // through its cancel event. The second test runs only once the event has fired, and asks that
  // the harness also calls the check cancelled.
  return cancel_fires(std::chrono::milliseconds(-1)) && harness::cancelled();
}

void pass() {}

Entry make_entry(std::string_view name, harness::RunFn run, std::size_t line = 10) {
  Entry entry;
  entry.name = name;
  entry.source_path = "checks.cpp";
  entry.start_line = entry.end_line = line;
  entry.start_col = 4;
  // The end lies one past the last character: "alpha_one" has 9, so it spans columns 4 to 13.
  entry.end_col = 4 + name.size();
  entry.run = run;
  return entry;
}

// The body passes, so a run that includes ignored checks reports the entry as ok. With no reason
// the report line ends at "ignored"; with one, the reason follows after a comma.
Entry make_ignored(std::string_view name, std::optional<std::string_view> reason) {
  Entry entry = make_entry(name, pass);
  entry.ignore = true;
  entry.ignore_message = reason;
  return entry;
}

// --- selection and listing -----------------------------------------------------------------------

const Entry SELECT_A = make_entry("alpha_one", pass);
const Entry SELECT_B = make_entry("alpha_two", pass);
const Entry SELECT_C = make_entry("beta_one", pass);
const Entry SELECT_I = make_ignored("beta_slow", "takes long");
// Listings and reports are expected in this order. The names share parts on purpose: "alpha" and
// "beta" each match two entries, "one" matches one of each pair, and only "beta_slow" is ignored.
const std::vector<const Entry*> SELECT_REGISTRY{&SELECT_A, &SELECT_B, &SELECT_C, &SELECT_I};

// Uses a terse listing to show the selection, since it prints one line for each selected check and
// nothing else. Several filters widen the selection: "two" brings in alpha_two and "beta_o" brings
// in beta_one. Skips are taken away afterwards: "alpha" finds two checks and skipping "two" leaves
// alpha_one. An ignored check is still listed without any flag.
TEST(RunnerTest, SelectsByNameAndIgnoredFlag) {
  struct Row {
    std::vector<std::string> args;
    std::string expected;
  };
  const Row rows[] = {
      {{}, "alpha_one: test\nalpha_two: test\nbeta_one: test\nbeta_slow: test\n"},
      {{"alpha"}, "alpha_one: test\nalpha_two: test\n"},
      {{"two", "beta_o"}, "alpha_two: test\nbeta_one: test\n"},
      {{"--exact", "alpha"}, ""},
      {{"--exact", "alpha_one", "beta_one"}, "alpha_one: test\nbeta_one: test\n"},
      {{"--skip", "one"}, "alpha_two: test\nbeta_slow: test\n"},
      {{"--skip", "one", "--skip", "slow"}, "alpha_two: test\n"},
      {{"alpha", "--skip", "two"}, "alpha_one: test\n"},
      {{"--ignored"}, "beta_slow: test\n"},
      {{"--ignored", "alpha"}, ""},
      {{"--include-ignored"},
       "alpha_one: test\nalpha_two: test\nbeta_one: test\nbeta_slow: test\n"},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--list", "--format", "terse"});
    SCOPED_TRACE(testing::PrintToString(args));
    const Ran ran = run_checks(SELECT_REGISTRY, args);
    // Holds for the rows with an empty selection too: a listing that finds nothing is no failure,
    // unlike a run.
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, row.expected);
    EXPECT_EQ(ran.err, "");
  }
}

// The default listing puts a blank line and a count after the names. The count has its own
// singular, "1 test", and an empty listing still starts with the blank line.
TEST(RunnerTest, ListsWithCount) {
  EXPECT_EQ(run_checks(SELECT_REGISTRY, {"--list"}).out,
            "alpha_one: test\nalpha_two: test\nbeta_one: test\nbeta_slow: test\n\n"
            "4 tests, 0 benchmarks\n");
  EXPECT_EQ(run_checks(SELECT_REGISTRY, {"--list", "--ignored"}).out,
            "beta_slow: test\n\n1 test, 0 benchmarks\n");
  EXPECT_EQ(run_checks(SELECT_REGISTRY, {"--list", "nothing"}).out, "\n0 tests, 0 benchmarks\n");
}

// The counts always add up to the four registered entries. The filter "beta" selects two, of which
// one passes and one is ignored, and leaves 2 filtered out; --ignored selects one and leaves 3;
// --include-ignored selects all and leaves 0.
TEST(RunnerTest, RunsIgnoredChecksOnlyWhenAsked) {
  const std::string ignored_line = "test beta_slow ... ignored, takes long\n";
  const Ran plain = run_checks(SELECT_REGISTRY, {"beta"});
  EXPECT_NE(plain.out.find(ignored_line), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("1 passed; 0 failed; 1 ignored; 0 measured; 2 filtered out"),
            std::string::npos)
      << plain.out;
  const Ran only = run_checks(SELECT_REGISTRY, {"--ignored"});
  EXPECT_NE(only.out.find("test beta_slow ... ok\n"), std::string::npos) << only.out;
  EXPECT_NE(only.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 3 filtered out"),
            std::string::npos)
      << only.out;
  const Ran included = run_checks(SELECT_REGISTRY, {"--include-ignored"});
  EXPECT_NE(included.out.find("4 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"),
            std::string::npos)
      << included.out;
}

// --- the report of failures ----------------------------------------------------------------------

std::source_location assertion_site;

void fails_assertion() {
  harness::check_output("some output\n");
  // Has no line end on purpose: the report must close this line itself before it goes on to the
  // failure text.
  harness::check_output("without end");
  // Kept so that the test can build the expected "file:line:column" from it. The same object goes
  // to the assertion, so an edit that moves these lines doesn't break the test.
  assertion_site = std::source_location::current();
  harness::assert_eq(2, 3, {}, assertion_site);
}
// A thrown exception carries no source place, so the report has to fall back on the entry's own
// line and column, and show the text of what().
void throws_error() {
  harness::check_output("before\n");
  throw std::runtime_error("disk full");
}
// Not derived from std::exception, so there is no message to show and the report says "unknown
// exception".
void throws_int() { throw 7; }

const Entry REPORT_PASS = make_entry("alpha_passes", pass);
const Entry REPORT_FAIL = make_entry("beta_fails", fails_assertion);
const Entry REPORT_IGNORED = make_ignored("delta_ignored", "slow");
const Entry REPORT_INT = make_entry("epsilon_throws_int", throws_int, 50);
const Entry REPORT_ERROR = make_entry("gamma_throws", throws_error, 40);
const Entry REPORT_BARE_IGNORED = make_ignored("zeta_ignored", std::nullopt);
// A passing entry comes first and a failing one second. The fail-fast test relies on this: one
// check has passed before the failure, and four are left that must not run.
const std::vector<const Entry*> REPORT_REGISTRY{&REPORT_PASS, &REPORT_FAIL,  &REPORT_IGNORED,
                                                &REPORT_INT,  &REPORT_ERROR, &REPORT_BARE_IGNORED};

// One worker thread makes the order of the result lines fixed; with more, a later check could
// finish first. The run has to go through all six entries after the first failure: 1 passed, 3
// failed and 2 ignored.
TEST(RunnerTest, ReportsEveryFailureWithMessageAndOutputAndGoesOn) {
  const Ran ran = run_checks(REPORT_REGISTRY, {"--test-threads", "1"});
  // Must come after the run, because the failing check fills in the site while it runs.
  const std::string site = std::string(assertion_site.file_name()) + ":" +
                           std::to_string(assertion_site.line()) + ":" +
                           std::to_string(assertion_site.column());
  EXPECT_EQ(ran.status, 101);
  EXPECT_EQ(without_time(ran.out),
            "seed: 1\n\nrunning 6 tests\n"
            "test alpha_passes ... ok\n"
            "test beta_fails ... FAILED\n"
            "test delta_ignored ... ignored, slow\n"
            "test epsilon_throws_int ... FAILED\n"
            "test gamma_throws ... FAILED\n"
            "test zeta_ignored ... ignored\n"
            "\nfailures:\n"
            "\n---- beta_fails stdout ----\n"
            "some output\nwithout end\n"
            "\ncheck 'beta_fails' failed at " +
                site +
                ":\n"
                "assertion `left == right` failed\n  left: 2\n right: 3\n"
                "\n---- epsilon_throws_int stdout ----\n"
                "\ncheck 'epsilon_throws_int' failed at checks.cpp:50:4:\n"
                "unknown exception\n"
                "\n---- gamma_throws stdout ----\n"
                "before\n"
                "\ncheck 'gamma_throws' failed at checks.cpp:40:4:\n"
                "disk full\n"
                "\nfailures:\n"
                "    beta_fails\n    epsilon_throws_int\n    gamma_throws\n"
                "\ntest result: FAILED. 1 passed; 3 failed; 2 ignored; 0 measured; 0 filtered out; "
                "finished in T\n\n");
}

// The three filters pick alpha_passes, delta_ignored and gamma_throws, which gives ".", "i" and
// then a failure on a line of its own, so the marks before it are closed with a line end. The
// other three entries count as filtered out.
TEST(RunnerTest, TerseReportMarksEachCheck) {
  const Ran ran =
      run_checks(REPORT_REGISTRY, {"-q", "--test-threads", "1", "alpha", "delta", "gamma"});
  EXPECT_EQ(ran.status, 101);
  EXPECT_EQ(without_time(ran.out),
            "seed: 1\n\nrunning 3 tests\n"
            ".i\ngamma_throws --- FAILED\n"
            "\nfailures:\n"
            "\n---- gamma_throws stdout ----\nbefore\n"
            "\ncheck 'gamma_throws' failed at checks.cpp:40:4:\ndisk full\n"
            "\nfailures:\n    gamma_throws\n"
            "\ntest result: FAILED. 1 passed; 1 failed; 1 ignored; 0 measured; 3 filtered out; "
            "finished in T\n\n");
}

// The second line is left unfinished, so the live report shows that such a line is still printed
// whole, under the check's name.
void writes_lines() { harness::check_output("first\nsecond part"); }
const Entry OUTPUT_ENTRY = make_entry("talker", writes_lines);

TEST(RunnerTest, ShowsOutputOfPassedChecksOrPrintsItLive) {
  const Ran shown = run_checks({&OUTPUT_ENTRY}, {"--show-output"});
  EXPECT_NE(shown.out.find("\nsuccesses:\n\n---- talker stdout ----\nfirst\nsecond part\n"
                           "\nsuccesses:\n    talker\n"),
            std::string::npos)
      << shown.out;
  // Live output comes before the result line, with the check's name in front of each line, and the
  // check gets no section of its own at the end of the report.
  const Ran live = run_checks({&OUTPUT_ENTRY}, {"--nocapture"});
  EXPECT_EQ(without_time(live.out),
            "seed: 1\n\nrunning 1 test\n[talker] first\n[talker] second part\ntest talker ... ok\n"
            "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in T\n\n");
}

// With one worker the failure is known before the next check could start. The ignored entries that
// come later are reported as not run as well, so the count of ignored checks stays 0.
TEST(RunnerTest, FailFastReportsTheRestAsNotRun) {
  const Ran ran = run_checks(REPORT_REGISTRY, {"--fail-fast", "--test-threads", "1"});
  EXPECT_EQ(ran.status, 101);
  EXPECT_NE(ran.out.find("test beta_fails ... FAILED\ntest delta_ignored ... not run\n"
                         "test epsilon_throws_int ... not run\ntest gamma_throws ... not run\n"
                         "test zeta_ignored ... not run\n"),
            std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("1 passed; 1 failed; 0 ignored;"), std::string::npos) << ran.out;
}

// --- exit statuses and the command line ----------------------------------------------------------

TEST(RunnerTest, ExitStatusSaysWhetherAnythingFailed) {
  struct Row {
    std::vector<std::string> args;
    int status;
    // Whether the report got as far as its header. Status 101 alone can't tell a failed check from
    // a refused command line, so the table keeps the two apart.
    bool ran;
  };
  const Row rows[] = {
      {{"alpha"}, 0, true},
      // A selection of nothing is a typo until said otherwise: it fails before anything runs.
      {{"no_such_check"}, 101, false},
      {{"--exact", "alph"}, 101, false},
      {{"--ignored", "alpha"}, 101, false},
      {{"no_such_check", "--no-tests=fail"}, 101, false},
      {{"no_such_check", "--no-tests=warn"}, 0, true},
      {{"no_such_check", "--no-tests", "pass"}, 0, true},
      {{"--no-tests=maybe"}, 101, false},
      {{"beta_fails"}, 101, true},
      {{"--help"}, 0, false},
      {{"--no-such-option"}, 101, false},
      {{"--test-threads", "0"}, 101, false},
      {{"--test-threads", "-1"}, 101, false},
      {{"--test-threads", "many"}, 101, false},
      {{"--format", "xml"}, 101, false},
      {{"--format", "2"}, 101, false},
      {{"--color", "sometimes"}, 101, false},
      {{"--check-timeout", "0"}, 101, false},
      {{"--check-timeout", "nan"}, 101, false},
      {{"--check-timeout", "inf"}, 101, false},
      {{"--ignored", "--include-ignored"}, 101, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const Ran ran = run_checks(REPORT_REGISTRY, row.args);
    EXPECT_EQ(ran.status, row.status);
    // A find result of 0 means the report begins with the header; npos means the header is nowhere
    // in it. The help row prints text but no header, so it expects npos with status 0.
    EXPECT_EQ(ran.out.find("seed: 1\n\nrunning "), row.ran ? 0 : std::string::npos) << ran.out;
    // Covers the refused command lines and the empty selections, but not a check that failed in a
    // run, which is told in the report and not as an error.
    if (row.status == 101 && !row.ran) {
      EXPECT_EQ(ran.err.rfind("error: ", 0), 0u) << ran.err;
    }
  }
  // Two filters give the plural "filters" and a list of quoted names; the single filter in the
  // warning below gives the singular.
  EXPECT_EQ(run_checks(REPORT_REGISTRY, {"no_such_check", "nor_this"}).err,
            "error: no check matches the filters 'no_such_check', 'nor_this': nothing was run; "
            "--no-tests=pass runs none and passes\n");
  // "warn" and "pass" end with the same status. They differ in the error stream: one line for
  // "warn", nothing for "pass".
  const Ran warned = run_checks(REPORT_REGISTRY, {"no_such_check", "--no-tests=warn"});
  EXPECT_EQ(warned.err, "warning: no check matches the filter 'no_such_check': nothing was run\n");
  EXPECT_NE(warned.out.find("0 passed; 0 failed; 0 ignored; 0 measured; 6 filtered out"),
            std::string::npos);
  EXPECT_EQ(run_checks(REPORT_REGISTRY, {"no_such_check", "--no-tests=pass"}).err, "");
  // A listing runs nothing, and selects nothing without failing.
  EXPECT_EQ(run_checks(REPORT_REGISTRY, {"--list", "no_such_check"}).status, 0);
  EXPECT_NE(run_checks(REPORT_REGISTRY, {"--help"}).out.find("--check-timeout"), std::string::npos);
}

std::uint64_t seen_seed = 0;
void records_the_seed() { seen_seed = harness::run_seed(); }
const Entry SEEDED = make_entry("seeded", records_the_seed);

TEST(RunnerTest, SeedIsAnUnsigned64BitDecimalGivenToEveryCheckOfTheRun) {
  struct Row {
    std::string given;
    std::optional<std::uint64_t> seed;  // none: refused
  };
  // The largest accepted value is 2 to the power of 64 less one; the number one above it must be
  // refused and not wrap round to 0. Leading zeros don't mean octal: "007" is 7. Signs, spaces,
  // hexadecimal, exponents and the empty text are refused, though common number parsers accept
  // some of them.
  const Row rows[] = {
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"007", 7},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
      {"one", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("--seed '" + row.given + "'");
    // Cleared for each row, so that a seed recorded in the row before can't be taken for this
    // one's.
    seen_seed = 0;
    const Ran ran = run_checks({&SEEDED}, {"--seed", row.given, "--color", "never"});
    if (row.seed) {
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_EQ(seen_seed, *row.seed);
      // A reverse search limited to position 0 is a "starts with" test. The header shows the
      // parsed number and not the text given, so "007" appears as "seed: 7".
      EXPECT_EQ(ran.out.rfind("seed: " + std::to_string(*row.seed) + "\n\nrunning 1 test\n", 0), 0u)
          << ran.out;
    } else {
      EXPECT_EQ(ran.status, 101);
      EXPECT_EQ(ran.err,
                "error: --seed: N must be a whole number from 0 to 18446744073709551615, "
                "got '" +
                    row.given + "'\n");
      // A refused seed stops the run before the header, so nothing at all reaches the report.
      EXPECT_EQ(ran.out, "");
    }
  }
  seen_seed = 0;
  EXPECT_EQ(run_checks({&SEEDED}, {}).status, 0);
  EXPECT_EQ(seen_seed, harness::DEFAULT_SEED);
  // Asked from the test itself, after the runs with other seeds: a seed given to a run must not
  // stay behind once that run is over.
  EXPECT_EQ(harness::run_seed(), harness::DEFAULT_SEED) << "outside a check";
  EXPECT_NE(run_checks({&SEEDED}, {"--help"}).out.find("--seed N"), std::string::npos);
}

// --- machine-readable reports --------------------------------------------------------------------

void fails_with_markup() {
  // Mixes characters that are special in XML and JSON with a control character, a byte that can't
  // occur in UTF-8 and a carriage return. A report that copied them unchanged would not parse.
  harness::check_output("out <b>&amp;</b> \"q\" 'a'\x01\xff\r\n");
  harness::fail("bad <tag> & \"quote\"\nsecond line\x02");
}
const Entry MARKUP_ENTRY = make_entry("markup", fails_with_markup);

// The checks may finish in any order here, as the number of threads is left open, so results are
// looked up by name and not by position. The 8 events are the suite's start and end, and a start
// and a result for each of the 3 checks.
TEST(RunnerTest, JsonReportIsOneObjectPerLine) {
  const Ran ran = run_checks({&REPORT_PASS, &REPORT_IGNORED, &MARKUP_ENTRY}, {"--format", "json"});
  EXPECT_EQ(ran.status, 101);
  std::vector<nlohmann::json> events;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    // Stops the test at a bad line, because parse() on the next line would throw on it. The
    // library rejects raw control characters and malformed UTF-8 inside strings, so this also
    // tests the escaping.
    ASSERT_TRUE(nlohmann::json::accept(line));
    events.push_back(nlohmann::json::parse(line));
    EXPECT_TRUE(events.back().at("elapsed").is_number());
  }
  // Each check starts and ends, the ignored one too, between the suite's start and end.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events.front().at("event"), "started");
  EXPECT_EQ(events.front().at("test_count"), 3);
  const nlohmann::json& suite = events.back();
  EXPECT_EQ(suite.at("type"), "suite");
  EXPECT_EQ(suite.at("event"), "failed");
  EXPECT_EQ(suite.at("passed"), 1);
  EXPECT_EQ(suite.at("failed"), 1);
  EXPECT_EQ(suite.at("ignored"), 1);
  std::size_t seen = 0;
  for (const nlohmann::json& event : events) {
    // Leaves out the suite's own events and the start of each check, so that `seen` counts results
    // only and must come to 3.
    if (event.at("type") != "test" || event.at("event") == "started") continue;
    ++seen;
    if (event.at("name") == "markup") {
      EXPECT_EQ(event.at("event"), "failed");
      EXPECT_EQ(event.at("message"), "bad <tag> & \"quote\"\nsecond line\x02");
      // Output first, then the reason, which is where libtest's readers look.
      const std::string out = event.at("stdout");
      // Compares only the part ahead of the control character and the invalid byte; how those two
      // are shown is left open.
      EXPECT_EQ(out.rfind("out <b>&amp;</b>", 0), 0u);
      EXPECT_NE(out.find("\ncheck 'markup' failed at "), std::string::npos) << out;
      EXPECT_TRUE(out.ends_with(":\nbad <tag> & \"quote\"\nsecond line\x02\n")) << out;
    } else if (event.at("name") == "delta_ignored") {
      EXPECT_EQ(event.at("event"), "ignored");
      EXPECT_EQ(event.at("message"), "slow");
    } else {
      EXPECT_EQ(event.at("event"), "ok");
    }
  }
  EXPECT_EQ(seen, 3u);
}

// The status does not depend on the report: a failed check makes it 101 in every format.
TEST(RunnerTest, AFailedCheckExitsWith101InEveryFormat) {
  // Goes through the harness's own table of formats, so a format added there is tested here
  // without a change.
  for (const harness::detail::ReportFormat& format : harness::detail::report_formats()) {
    SCOPED_TRACE(std::string(format.name));
    const Ran ran =
        run_checks({&REPORT_PASS, &MARKUP_ENTRY}, {"--format", std::string(format.name)});
    EXPECT_EQ(ran.status, 101) << ran.err;
  }
}

// --- writing the report --------------------------------------------------------------------------

// A stream whose every write fails, as standard output on a full disk does.
class FullBuffer : public std::streambuf {
 protected:
  // Reached for single characters, as the buffer has no space of its own to put them in. Returning
  // eof makes the stream go bad. A stream keeps only state bits, so errno carries the reason that
  // the expected error text names.
  int_type overflow(int_type /*c*/) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  // Reached for whole strings. A count smaller than the one asked for is how a stream buffer says
  // that the write failed.
  std::streamsize xsputn(const char* /*text*/, std::streamsize /*count*/) override {
    errno = ENOSPC;
    return 0;
  }
};

// Atomic because checks run on the runner's worker threads while the test reads from its own.
std::atomic<int> checks_run{0};
void counts_runs() { ++checks_run; }
const Entry COUNTED_ENTRY = make_entry("counted", counts_runs);

TEST(RunnerTest, ReportThatCannotBeWrittenFailsWithTheError) {
  for (const char* format : {"pretty", "terse", "json", "junit"}) {
    for (const bool list : {false, true}) {
      std::vector<std::string> args{"--format", format, "--test-threads", "1"};
      // A listing goes to the same stream, so it must end with the same status and error as a run
      // whose report can't be written.
      if (list) args.emplace_back("--list");
      SCOPED_TRACE(testing::PrintToString(args));
      checks_run = 0;
      FullBuffer full;
      std::ostream out(&full);
      std::ostringstream err;
      EXPECT_EQ(
          harness::run(std::vector<const Entry*>{&REPORT_PASS, &COUNTED_ENTRY}, args, out, err),
          101);
      EXPECT_EQ(err.str(), "error: cannot write the report: No space left on device\n");
      // Nobody would see their results: once the header cannot be written, nothing more runs.
      if (std::string_view(format) != "junit") {
        EXPECT_EQ(checks_run.load(), 0);
      }
    }
  }
}

// A stream that hands on only what was flushed, as a pipe to another program does.
class PipeBuffer : public std::streambuf {
 public:
  // Hands out a copy made under the lock, since a check calls this from a worker thread while the
  // run is still going on.
  std::string delivered() {
    const std::lock_guard lock(mutex_);
    return delivered_;
  }

 protected:
  int_type overflow(int_type c) override {
    // The argument may be eof, which means that there is no character to store. The return value
    // then must not be eof, as that would tell the stream that the write failed.
    if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    return count;
  }
  // Called when the stream is flushed, and the only place where text moves on to delivered_. Text
  // that the runner wrote but did not flush stays in pending_, and the probe doesn't see it.
  int sync() override {
    const std::lock_guard lock(mutex_);
    delivered_ += pending_;
    pending_.clear();
    return 0;
  }

 private:
  std::mutex mutex_;
  std::string pending_;
  std::string delivered_;
};

// Points at a local of the test's loop, so it is valid only during the run of the current row; the
// probe must not run outside that test.
PipeBuffer* pipe_under_test = nullptr;
std::string seen_by_probe;
void probes_the_pipe() { seen_by_probe = pipe_under_test->delivered(); }
const Entry PROBE_ENTRY = make_entry("probe", probes_the_pipe);

// The probe is the second check on a single worker, so the result of the first must have been
// flushed by the time it runs. In json the probe's own start event must have arrived as well. The
// expected json parts leave out the elapsed time, which varies.
TEST(RunnerTest, EveryEventReachesThePipeWhenItHappens) {
  struct Row {
    std::string format;
    std::vector<std::string> delivered;
  };
  const Row rows[] = {
      {"pretty", {"\nrunning 2 tests\ntest alpha_passes ... ok\n"}},
      {"terse", {"\nrunning 2 tests\n."}},
      {"json",
       {"{\"type\":\"suite\",\"event\":\"started\",\"test_count\":2,",
        "{\"type\":\"test\",\"name\":\"alpha_passes\",\"event\":\"ok\",",
        "{\"type\":\"test\",\"event\":\"started\",\"name\":\"probe\","}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    PipeBuffer pipe;
    pipe_under_test = &pipe;
    seen_by_probe.clear();
    std::ostream out(&pipe);
    std::ostringstream err;
    const std::vector<std::string> args{"--format", row.format, "--test-threads", "1"};
    EXPECT_EQ(harness::run(std::vector<const Entry*>{&REPORT_PASS, &PROBE_ENTRY}, args, out, err),
              0);
    for (const std::string& part : row.delivered) {
      EXPECT_NE(seen_by_probe.find(part), std::string::npos) << part << "\nseen:\n"
                                                             << seen_by_probe;
    }
  }
}

TEST(RunnerTest, JunitPathWritesTheFileAtTheEndAndKeepsTheConsoleReport) {
  std::error_code error;
  const auto dir = support::TempDir::create(error);
  ASSERT_TRUE(dir.has_value()) << error.message();
  const std::filesystem::path file = dir->path() / "report.xml";
  // The temporary stream closes at the end of the statement, so the old text is on disk before the
  // run, which must replace it.
  std::ofstream(file) << "an older report";
  const std::vector<std::string> plain{"--test-threads", "1"};
  std::vector<std::string> with_file = plain;
  with_file.insert(with_file.end(), {"--junit-path", file.string()});
  const Ran without = run_checks(REPORT_REGISTRY, plain);
  const Ran with = run_checks(REPORT_REGISTRY, with_file);
  EXPECT_EQ(with.status, 101);
  // Asking for the file must change nothing on the console but the time taken.
  EXPECT_EQ(without_time(with.out), without_time(without.out));
  EXPECT_EQ(with.err, "");
  // The schema is checked only where programs of the build machine can be run; elsewhere the
  // search for one test case below still looks at the file's content.
  if (report_consumers::can_run_build_machine_programs()) {
    EXPECT_EQ(report_consumers::junit_schema_fault(file), "");
  }
  const std::string written = base::testing::read_text(file);
  EXPECT_NE(written.find("<testcase classname=\"checks\" name=\"gamma_throws\""), std::string::npos)
      << written;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir->path())) {
    left.push_back(entry.path().filename().string());
  }
  // The report is the only file left, so writing it must clear away whatever temporary file it
  // used.
  EXPECT_EQ(left, std::vector<std::string>{"report.xml"});

  // The directory "missing" is never made, so opening the file fails. The check itself passes and
  // the console says ok, yet the status must be 101, because a report that was asked for doesn't
  // exist.
  const std::string nowhere = (dir->path() / "missing" / "report.xml").string();
  const Ran unwritable = run_checks({&REPORT_PASS}, {"--junit-path", nowhere});
  EXPECT_EQ(unwritable.status, 101);
  EXPECT_NE(unwritable.out.find("test result: ok."), std::string::npos) << unwritable.out;
  // The system's own words for the error, which differ by platform; what it is does not.
  const std::error_code missing = harness::detail::write_file_atomically(nowhere, "x");
  EXPECT_EQ(missing, std::errc::no_such_file_or_directory) << missing.message();
  EXPECT_EQ(unwritable.err,
            "error: cannot write the JUnit report to " + nowhere + ": " + missing.message() + "\n");
}

// --- options that tools pass ---------------------------------------------------------------------

TEST(RunnerTest, ExplicitFormatWinsOverQuiet) {
  struct Row {
    std::vector<std::string> args;
    std::string starts_with;
  };
  // The order of the two options makes no difference; quiet decides only when no format is given.
  // An XML declaration may stand only at the very start of a document, so the junit row also shows
  // that no seed line comes before it.
  const Row rows[] = {
      {{"-q", "--format", "json"}, "{\"type\":\"suite\",\"event\":\"started\""},
      {{"--format", "json", "--quiet"}, "{\"type\":\"suite\",\"event\":\"started\""},
      {{"-q", "--format", "pretty"}, "seed: 1\n\nrunning 1 test\ntest alpha_passes ... ok\n"},
      {{"-q", "--format", "junit"}, "<?xml"},
      {{"-q"}, "seed: 1\n\nrunning 1 test\n.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const Ran ran = run_checks({&REPORT_PASS}, row.args);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out.rfind(row.starts_with, 0), 0u) << ran.out;
  }
}

// Live lines between json or XML would make the report unreadable for a parser, so they must go to
// the error stream, under both spellings of the flag. In the pretty format they stay in the
// report, in order with the results, and the error stream stays empty.
TEST(RunnerTest, LiveOutputGoesToStderrWhenTheReportIsForPrograms) {
  for (const char* format : {"json", "junit"}) {
    for (const char* flag : {"--nocapture", "--no-capture"}) {
      SCOPED_TRACE(std::string(format) + " " + flag);
      const Ran ran = run_checks({&OUTPUT_ENTRY}, {flag, "--format", format});
      EXPECT_EQ(ran.status, 0);
      EXPECT_EQ(ran.err, "[talker] first\n[talker] second part\n");
      EXPECT_EQ(ran.out.find("[talker]"), std::string::npos) << ran.out;
      if (std::string_view(format) == "json") {
        EXPECT_EQ(report_consumers::libtest_json_faults(ran.out), std::vector<std::string>{});
      }
    }
  }
  const Ran pretty = run_checks({&OUTPUT_ENTRY}, {"--no-capture"});
  EXPECT_NE(pretty.out.find("[talker] first\n[talker] second part\ntest talker ... ok\n"),
            std::string::npos)
      << pretty.out;
  EXPECT_EQ(pretty.err, "");
}

TEST(RunnerTest, AcceptsLibtestsSpellings) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // The value of -Z may stand apart or joined to it, and an unknown value is refused with nothing
  // on the output. The version row joins string literals at compile time, so HARNESS_VERSION has
  // to be a literal macro.
  const Row rows[] = {
      {{"-Z", "unstable-options", "--list", "--format", "terse", "beta"},
       0,
       "beta_one: test\nbeta_slow: test\n"},
      {{"-Zunstable-options", "--list", "--format", "terse", "beta"},
       0,
       "beta_one: test\nbeta_slow: test\n"},
      {{"-Z", "something-else", "--list"}, 101, ""},
      // With --exact, --skip drops whole names only, as FILTERS match them.
      {{"--exact", "--skip", "alpha", "--list", "--format", "terse"},
       0,
       "alpha_one: test\nalpha_two: test\nbeta_one: test\nbeta_slow: test\n"},
      {{"--exact", "--skip", "alpha_one", "--list", "--format", "terse"},
       0,
       "alpha_two: test\nbeta_one: test\nbeta_slow: test\n"},
      {{"--version"}, 0, "checks " HARNESS_VERSION "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const Ran ran = run_checks(SELECT_REGISTRY, row.args);
    EXPECT_EQ(ran.status, row.status) << ran.err;
    EXPECT_EQ(ran.out, row.out);
  }
}

TEST(RunnerTest, OnlyANonEmptyNoColorTurnsColourOff) {
  using harness::detail::ColorChoice;
  using harness::detail::wants_color;
  struct Row {
    ColorChoice choice;
    bool terminal;
    // Null stands for a variable that isn't set, and "" for one that is set but empty. Both leave
    // colour on at a terminal. An explicit choice of always or never is stronger than the variable
    // and the terminal.
    const char* no_color;
    bool color;
  };
  const Row rows[] = {
      {ColorChoice::automatic, true, nullptr, true},
      {ColorChoice::automatic, true, "", true},
      {ColorChoice::automatic, true, "1", false},
      {ColorChoice::automatic, false, nullptr, false},
      {ColorChoice::always, false, "1", true},
      {ColorChoice::never, true, nullptr, false},
  };
  for (const Row& row : rows) {
    // Null needs its own word here, since appending a null pointer to a std::string is undefined.
    SCOPED_TRACE(std::to_string(static_cast<int>(row.choice)) + " " + std::to_string(row.terminal) +
                 " " + (row.no_color ? row.no_color : "unset"));
    EXPECT_EQ(wants_color(row.choice, row.terminal, row.no_color), row.color);
  }
}

// --- libtest's json ------------------------------------------------------------------------------

TEST(RunnerTest, JsonStreamReadsLikeLibtestsWhateverTheRunDoes) {
  // The runs cover the shapes a stream can take: a full run, one cut short with checks left over,
  // ignored checks only, extra output and times, and no checks at all.
  const std::vector<std::vector<std::string>> runs{
      {"--format", "json"},
      {"--format", "json", "--fail-fast", "--test-threads", "1"},
      {"--format", "json", "--ignored"},
      {"--format", "json", "--show-output", "--report-time"},
      {"--format", "json", "no_such_check", "--no-tests=pass"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Ran ran = run_checks(REPORT_REGISTRY, args);
    EXPECT_EQ(report_consumers::libtest_json_faults(ran.out), std::vector<std::string>{})
        << ran.out;
    // The run that stops at the first failure leaves checks that never started; their state must
    // not appear in the stream under that name.
    EXPECT_EQ(ran.out.find("not_run"), std::string::npos) << ran.out;
  }
}

TEST(RunnerTest, ListsAsLibtestsDiscoveryEvents) {
  struct Row {
    std::vector<std::string> args;
    std::size_t tests;
    std::size_t ignored;
  };
  // The last number counts the listed checks that a run with the same arguments would pass over.
  // beta_slow counts with no flag, but not with --include-ignored or --ignored, where it would
  // run.
  const Row rows[] = {
      {{}, 4, 1}, {{"alpha"}, 2, 0}, {{"--include-ignored"}, 4, 0}, {{"--ignored"}, 1, 0}};
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"--list", "--format", "json"});
    SCOPED_TRACE(testing::PrintToString(args));
    const Ran ran = run_checks(SELECT_REGISTRY, args);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(report_consumers::libtest_json_faults(ran.out), std::vector<std::string>{})
        << ran.out;
    const std::string completed =
        "{\"type\":\"suite\",\"event\":\"completed\",\"tests\":" + std::to_string(row.tests) +
        ",\"benchmarks\":0,\"total\":" + std::to_string(row.tests) +
        ",\"ignored\":" + std::to_string(row.ignored) + "}\n";
    EXPECT_TRUE(ran.out.ends_with(completed)) << ran.out;
  }
}

// --- cancellation and parallelism ----------------------------------------------------------------

std::atomic<bool> fixture_released{false};

// Its destructor shows that a cancelled check leaves by the normal way, with its locals destroyed.
// Copying is off because the end of a copy would set the flag too early.
struct Fixture {
  Fixture() = default;
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  ~Fixture() { fixture_released = true; }
};

// Throws an error of its own after the cancel, as a check does when the tool it waits for is
// killed. The report must still give the time limit as the reason and not this message.
void waits_for_cancel() {
  const Fixture fixture;
  harness::check_output("waiting\n");
  if (wait_for_cancel()) throw std::runtime_error("the tool was killed");
  harness::fail("no cancel event");
}
const Entry HANGING_ENTRY = make_entry("hangs", waits_for_cancel, 70);

TEST(RunnerTest, CheckTimeoutCancelsTheCheckAndTheOthersGoOn) {
  // Other tests use the same flag and leave it true, so it has to be cleared before the run.
  fixture_released = false;
  // The hanging check has no limit of its own on its wait, so only the monitor's cancel after 0.05
  // s lets this run end.
  const Ran ran = run_checks({&REPORT_PASS, &HANGING_ENTRY}, {"--check-timeout", "0.05"});
  EXPECT_EQ(ran.status, 101);
  EXPECT_TRUE(fixture_released);
  EXPECT_NE(ran.out.find("test alpha_passes ... ok\n"), std::string::npos) << ran.out;
  EXPECT_NE(
      ran.out.find("---- hangs stdout ----\nwaiting\n\ncheck 'hangs' failed at checks.cpp:70:4:\n"
                   "check exceeded its time limit of 0.05 s\n"),
      std::string::npos)
      << ran.out;
}

TEST(RunnerTest, LongRunningCheckIsNotedOnce) {
  harness::detail::Options options;
  // Ends the check, which would otherwise wait for ever; the notice has to come before that.
  options.check_timeout = 0.05;
  std::ostringstream out;
  const Entry* registry[] = {&HANGING_ENTRY};
  // The runner keeps a span of the registry and a reference to the stream, so both are declared
  // before it and outlive it. Settings such as the notice delay are made before run().
  harness::detail::Runner runner(registry, options, out);
  // With no grace at all, the monitor notes the check on the same scan that first sees it.
  runner.set_long_running_after(std::chrono::nanoseconds(0));
  EXPECT_EQ(runner.run(), 101);
  const std::string report = out.str();
  // The notice says how long the runner waited before giving it.
  const std::string notice = "test hangs has been running for over 0 seconds\n";
  const std::size_t at = report.find(notice);
  ASSERT_NE(at, std::string::npos) << report;
  // Searches again from one past the first hit, so a second copy anywhere later in the report
  // fails the test.
  EXPECT_EQ(report.find(notice, at + 1), std::string::npos) << report;
}

// Keeps the check running for 1.5 s, which gives the monitor time to write the status line.
void waits_a_while() { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }
const Entry WAITS_ENTRY = make_entry("waits_a_while", waits_a_while);

// On a terminal, the line of the checks still running is written while they wait and cleared
// before the report goes on, so that the report reads as without it.
TEST(RunnerTest, StatusLineShowsTheChecksStillRunningAndGivesWayToTheReport) {
  harness::detail::Options options;
  std::ostringstream out;
  const Entry* registry[] = {&WAITS_ENTRY};
  harness::detail::Runner runner(registry, options, out);
  // Turned on by hand because a string stream is no terminal. The zero delay lets the line appear
  // without waiting for the usual one.
  runner.set_status_line(true, 80, std::chrono::nanoseconds(0));
  EXPECT_EQ(runner.run(), 0);
  const std::string report = out.str();
  const std::string clear(harness::detail::STATUS_LINE_CLEAR);
  // "\r\x1b[Kstill running: waits_a_while N s\r\x1b[K", then the check's own line.
  const std::size_t from = report.find(clear + "still running: waits_a_while ");
  ASSERT_NE(from, std::string::npos) << testing::PrintToString(report);
  // The " s", the clearing sequence and the result line are searched for together, so this finds
  // the last status text, just before the report goes on, even if the line was rewritten several
  // times.
  const std::size_t to = report.find(" s" + clear + "test waits_a_while ... ok\n", from);
  ASSERT_NE(to, std::string::npos) << testing::PrintToString(report);
  // Without the terminal's line, the same report.
  std::string without = report;
  // The cut runs from the first clearing sequence to the end of the last. The 2 is for " s": with
  // `from` at 100, `to` at 140 and a clearing sequence of 4 characters, 46 are removed, and the
  // result line at 146 moves up to 100.
  without.erase(from, to + 2 + clear.size() - from);
  std::ostringstream plain;
  harness::detail::Runner plain_runner(registry, options, plain);
  EXPECT_EQ(plain_runner.run(), 0);
  EXPECT_EQ(without_time(without), without_time(plain.str()));
}

// A stream that takes everything but the long-running notice, as a disk that fills up just then.
class FailsAtNotice : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    // Looks at one write at a time, so it catches the notice only if these words arrive within a
    // single call. All other text is accepted and dropped.
    if (std::string_view(text, static_cast<std::size_t>(count)).find("has been running") !=
        std::string_view::npos) {
      errno = ENOSPC;
      return 0;
    }
    return count;
  }
};

// The failed write happens on the monitor's side while the only check is waiting, so no finished
// check is there to discover it. The monitor's own report must cancel the running check; otherwise
// the run would go on until the time limit.
TEST(RunnerTest, NoticeThatCannotBeWrittenStopsTheRunAtOnce) {
  fixture_released = false;
  harness::detail::Options options;
  // Far beyond the run: the check ends because the report failed, not by its limit.
  options.check_timeout = 5;
  FailsAtNotice failing;
  std::ostream out(&failing);
  std::ostringstream err;
  const Entry* registry[] = {&HANGING_ENTRY};
  harness::detail::Runner runner(registry, options, out, err);
  runner.set_long_running_after(std::chrono::nanoseconds(0));
  EXPECT_EQ(runner.run(), 101);
  EXPECT_TRUE(fixture_released);
  EXPECT_EQ(err.str(), "error: cannot write the report: No space left on device\n");
}

Gate* interrupt_inside = nullptr;

// Opens the gate from inside the check, so the interrupt is sure to meet a check that is already
// running and not one that has yet to start.
void waits_for_interrupt() {
  const Fixture fixture;
  interrupt_inside->open();
  wait_for_cancel();
}
const Entry INTERRUPTED_ENTRY = make_entry("a_waits", waits_for_interrupt, 80);
const Entry LATER_ENTRY = make_entry("b_later", pass);

TEST(RunnerTest, InterruptCancelsRunningChecksAndStartsNoMore) {
  fixture_released = false;
  Gate inside;
  interrupt_inside = &inside;
  harness::detail::Options options;
  // A single worker holds b_later back for as long as a_waits is running; with two, it could have
  // passed before the interrupt.
  options.test_threads = 1;
  std::ostringstream out;
  const Entry* registry[] = {&INTERRUPTED_ENTRY, &LATER_ENTRY};
  harness::detail::Runner runner(registry, options, out);
  // Declared after the runner and the gate, so it is destroyed, and thereby joined, before either
  // of them goes away.
  std::jthread interrupter([&] {
    inside.wait();
    runner.interrupt();
  });
  EXPECT_EQ(runner.run(), 101);
  EXPECT_TRUE(fixture_released);
  EXPECT_EQ(without_time(out.str()),
            "seed: 1\n\nrunning 2 tests\ntest a_waits ... not run\ntest b_later ... not run\n"
            "\ntest result: FAILED. 0 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
            "finished in T\ninterrupted: 2 checks not run\n\n");
}

Gate* stop_inside = nullptr;
std::atomic<bool> stop_over{false};

// Runs on until the job-control stop is over; fails if cancelled first.
void waits_through_a_stop() {
  stop_inside->open();
  // Each wait lasts at most 10 ms, so the loop soon sees that the stop is over, while a cancel
  // still ends the wait at once.
  while (!stop_over.load()) {
    if (cancel_fires(std::chrono::milliseconds(10))) harness::fail("cancelled");
  }
}
const Entry STOPPED_ENTRY = make_entry("stopped", waits_through_a_stop);

TEST(RunnerTest, TimeStoppedByJobControlCountsAgainstNoCheckLimit) {
  if (!harness::detail::job_control_available()) GTEST_SKIP() << "no job control on this platform";
  Gate inside;
  stop_inside = &inside;
  stop_over = false;
  harness::detail::Options options;
  // A third of the stop below. If the stopped time counted, the check would be cancelled after 0.5
  // s of the 1.5 s, report "cancelled" and turn the status into 101.
  options.check_timeout = 0.5;
  std::ostringstream out;
  const Entry* registry[] = {&STOPPED_ENTRY};
  harness::detail::Runner runner(registry, options, out);
  std::jthread stopper([&inside] {
    inside.wait();
    {
      // As the harness does on Ctrl-Z, for three times the limit, without stopping this process.
      const harness::detail::SuspendedRuns suspended;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    // Set only after the inner block has ended the suspension, so the check stays in its loop for
    // the whole of the stop.
    stop_over = true;
  });
  EXPECT_EQ(runner.run(), 0) << out.str();
}

std::atomic<int> overlap_inside{0};

// Passes only once the other check is inside too; the time limit ends the wait if it never comes.
void meets_the_other() {
  // The count is never lowered, so the check that leaves first doesn't shut the other one in.
  ++overlap_inside;
  while (overlap_inside.load() < 2) {
    // The short wait also serves as the pause between two looks at the counter, so the loop
    // doesn't spin.
    if (cancel_fires(std::chrono::milliseconds(1)))
      harness::fail("the other check never ran alongside");
  }
}
const Entry OVERLAP_A = make_entry("meet_a", meets_the_other);
const Entry OVERLAP_B = make_entry("meet_b", meets_the_other);

// Run one after the other, the first check would wait alone until its limit of 30 s and fail. Two
// passes are possible only if both were inside at the same time.
TEST(RunnerTest, ChecksRunInParallel) {
  overlap_inside = 0;
  const Ran ran =
      run_checks({&OVERLAP_A, &OVERLAP_B}, {"--test-threads", "2", "--check-timeout", "30"});
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("2 passed; 0 failed"), std::string::npos) << ran.out;
}

}  // namespace
