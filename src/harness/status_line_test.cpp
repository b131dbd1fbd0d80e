/*
 * Checks the line's exact text and length from a table of cases, then which flags keep a run from
 * showing it.
 */
#include "harness/status_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace harness::detail {
namespace {

using namespace std::chrono_literals;

TEST(StatusLineTest, NamesTheChecksStillRunningWithinTheTerminalsWidth) {
  struct Case {
    const char* name;
    std::vector<RunningCheck> running;
    std::size_t columns;
    std::string line;
  };
  // At 50 columns the limit is 49: the first item brings the line to 30, and a comma, the second
  // item's 17 and the reserved 16 would make 64, so two are counted instead. At 30 columns the
  // lone name is cut where the line reaches 29.
  const Case cases[] = {
      {"none yet for long", {{"quick", 2s}}, 80, ""},
      {"one", {{"trampoline", 12s}, {"quick", 1s}}, 80, "still running: trampoline 12 s"},
      {"two, longest first", {{"a", 21s}, {"b", 3s}}, 80, "still running: a 21 s, b 3 s"},
      {"more than the width holds",
       {{"first_check", 9s}, {"second_check", 8s}, {"third_check", 7s}},
       50,
       "still running: first_check 9 s (and 2 more)"},
      {"a name longer than the width is cut to it",
       {{"a_very_long_check_name_indeed", 5s}},
       30,
       "still running: a_very_long_ch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_line(c.running, c.columns), c.line);
    EXPECT_LT(status_line(c.running, c.columns).size(), c.columns);
  }
}

TEST(StatusLineTest, OnlyATerminalThatPeopleReadShowsIt) {
  // The one combination that shows the line; each case below changes a single flag of it.
  EXPECT_TRUE(wants_status_line(true, false, false));
  EXPECT_FALSE(wants_status_line(false, false, false)) << "a pipe or a file";
  EXPECT_FALSE(wants_status_line(true, true, false)) << "json or JUnit";
  EXPECT_FALSE(wants_status_line(true, false, true)) << "output printed live";
}

}  // namespace
}  // namespace harness::detail
