#include "selftest/row_outcome.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace selftest {
namespace {

const std::string BESIDE =
    "the run beside other rows missed its row only where a busy machine could make it miss:";

// A row's runs beside other rows and alone, and what the self-test makes of them: a miss that
// only a busy machine could cause is run again alone, whose verdict stands, and a row that does
// not hold says the reasons of every run it had.
TEST(RowOutcomeTest, DecidesARowFromItsRunBesideOthersAndAlone) {
  const Verdict holds{};
  const Verdict missed{{"a: not caught", "exit status 0, expected 101"}, false};
  const Verdict pressed{{"a: killed"}, true};
  const Verdict missed_alone{{"a: not caught"}, false};
  const Verdict pressed_alone{{"a: killed again"}, true};
  struct Case {
    const char* what;
    Verdict first;
    std::optional<Verdict> alone;
    RowDecision decision;
  };
  const Case cases[] = {
      {"held beside others", holds, std::nullopt, {RowEnd::held, "", ""}},
      {"missed where time cannot explain it",
       missed,
       std::nullopt,
       {RowEnd::did_not_hold, "",
        "the row does not hold:\n  a: not caught\n  exit status 0, expected 101"}},
      {"missed where time can: to be run alone",
       pressed,
       std::nullopt,
       {RowEnd::running, BESIDE + "\n  a: killed", ""}},
      {"held alone", pressed, holds, {RowEnd::held_alone, BESIDE + "\n  a: killed", ""}},
      {"missed alone too",
       pressed,
       missed_alone,
       {RowEnd::did_not_hold, BESIDE + "\n  a: killed",
        "the row does not hold, run alone either:\n  a: not caught\n" + BESIDE + "\n  a: killed"}},
      {"missed alone where time can explain it too: no third run",
       pressed,
       pressed_alone,
       {RowEnd::did_not_hold, BESIDE + "\n  a: killed",
        "the row does not hold, run alone either:\n  a: killed again\n" + BESIDE +
            "\n  a: killed"}},
      {"a run alone does not save a row that time cannot excuse",
       missed,
       holds,
       {RowEnd::did_not_hold, "",
        "the row does not hold:\n  a: not caught\n  exit status 0, expected 101"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RowDecision decision = decide_row(c.first, c.alone);
    EXPECT_EQ(decision.end, c.decision.end);
    EXPECT_EQ(decision.beside, c.decision.beside);
    EXPECT_EQ(decision.failure, c.decision.failure);
  }
}

// The self-test fails when a row that started did not hold or never recorded its end, whatever
// the rows that did not run.
TEST(RowOutcomeTest, RowsVerdictFailsOnARowThatStartedAndDidNotHold) {
  struct Case {
    std::vector<RowEnd> ends;
    int verdict;
  };
  const Case cases[] = {
      {{}, 0},
      {{RowEnd::not_run, RowEnd::held, RowEnd::held_alone}, 0},
      {{RowEnd::held, RowEnd::did_not_hold}, 101},
      {{RowEnd::running, RowEnd::held}, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ends.size()));
    EXPECT_EQ(rows_verdict(c.ends), c.verdict);
  }
}

// The summary counts the faults caught and the rows without a fault that held, each a row that
// held beside others or alone, and says how many held only alone.
TEST(RowOutcomeTest, CaughtLineCountsTheRowsByWhatTheyExpectAndHowTheyEnded) {
  struct Case {
    std::vector<RowTally> rows;
    std::string line;
  };
  const Case cases[] = {
      {{}, "faults caught on this system: 0 of 0; rows without a fault to catch that held: 0 of 0"},
      {{{true, RowEnd::held},
        {true, RowEnd::held_alone},
        {true, RowEnd::did_not_hold},
        {false, RowEnd::held},
        {false, RowEnd::running}},
       "faults caught on this system: 2 of 3; rows without a fault to catch that held: 1 of 2; 1 "
       "row held only when run again alone, the machine too busy beside other rows"},
      {{{true, RowEnd::held_alone}, {false, RowEnd::held_alone}},
       "faults caught on this system: 1 of 1; rows without a fault to catch that held: 1 of 1; 2 "
       "rows held only when run again alone, the machine too busy beside other rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(caught_line(c.rows), c.line);
  }
}

}  // namespace
}  // namespace selftest
