#include "selftest/row_pacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace selftest {
namespace {

using std::chrono::milliseconds;

TEST(RowPacingTest, GrowsWhileRowsEndInTimeAndHalvesOnASlowOne) {
  struct Ended {
    std::string kind;
    milliseconds elapsed;
    std::size_t window;  // after it
  };
  struct Row {
    const char* what;
    std::size_t initial;
    std::size_t most;
    std::vector<Ended> ends;
  };
  const Row rows[] = {
      {"rows in time widen the window up to its most",
       2,
       4,
       {{"plain", milliseconds(2100), 3},
        {"plain", milliseconds(2300), 4},
        {"plain", milliseconds(2000), 4}}},
      {"one much slower than the fastest of its kind halves it",
       8,
       32,
       {{"plain", milliseconds(2000), 9}, {"plain", milliseconds(5000), 4}}},
      {"slower by less than the margin is in time",
       4,
       32,
       {{"plain", milliseconds(100), 5}, {"plain", milliseconds(1050), 6}}},
      {"kinds are timed apart",
       4,
       32,
       {{"plain", milliseconds(2000), 5},
        {"contract", milliseconds(300), 6},
        {"plain", milliseconds(2500), 7}}},
      {"never below one",
       2,
       32,
       {{"plain", milliseconds(1000), 3},
        {"plain", milliseconds(9000), 1},
        {"plain", milliseconds(9000), 1}}},
      {"a first window of nothing is one", 0, 32, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RowPacing pacing(row.initial, row.most);
    for (const Ended& end : row.ends) {
      pacing.ended(end.kind, end.elapsed);
      EXPECT_EQ(pacing.window(), end.window) << end.kind << " " << end.elapsed.count() << " ms";
    }
    if (row.ends.empty()) {
      EXPECT_EQ(pacing.window(), 1u);
    }
    EXPECT_TRUE(pacing.may_start(pacing.window() - 1));
    EXPECT_FALSE(pacing.may_start(pacing.window()));
  }
}

}  // namespace
}  // namespace selftest
