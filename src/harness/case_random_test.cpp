/*
 * Pins the numbers a CaseRandom draws to fixed values, then checks that its ranges, picks and
 * shuffles keep their bounds and stay even. The seeds are constants, so the statistical checks
 * give the same answer on each run instead of failing now and then. A generator often serves
 * several checks in turn and each draw moves its state on, so adding, removing or reordering a
 * draw changes what later checks receive. That breaks the exact values of the first test, while
 * the others mostly compare sets, bounds and tolerances.
 */
#include "harness/case_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {
namespace {

// Computed by the reference C code of splitmix64 and xoshiro256** from the same keys: a change of
// either algorithm, of the key's mixing or of a range reduction draws other cases for every seed,
// and fails here.
TEST(CaseRandomTest, DrawsTheKnownNumbersOfEachKey) {
  struct Row {
    std::uint64_t seed;
    std::string family;
    std::uint64_t index;
    std::array<std::uint64_t, 3> first;
  };
  // Rows two to four each change one part of the first row's key: index, family, seed. The last
  // two take the ends of the seed's range, zero together with an empty family.
  const Row rows[] = {
      {1,
       "contract::manifest",
       0,
       {6528106365748074585u, 17157737828169638367u, 7408257915743999000u}},
      {1,
       "contract::manifest",
       1,
       {12521878855183798566u, 7783435077342697632u, 6647487801249411885u}},
      {1,
       "contract::forwarding",
       0,
       {2010346480198070485u, 7451070007764237168u, 15315222880164007238u}},
      {2,
       "contract::manifest",
       0,
       {8519463047044817669u, 6656880083369283458u, 6840635794285850024u}},
      {0, "", 0, {784498080594455840u, 15252245116308802028u, 5268102120013177152u}},
      {18446744073709551615u,
       "contract::manifest",
       999,
       {4331815876397200554u, 1989838144331735172u, 16427236876802324857u}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.seed) + " " + row.family + " " + std::to_string(row.index));
    CaseRandom random(row.seed, row.family, row.index);
    for (const std::uint64_t expected : row.first) EXPECT_EQ(random.next(), expected);
  }

  // This one generator runs through the rest of the test, so the expected values hold only in this
  // order. Draws rejected inside below() also use up outputs.
  CaseRandom random(7, "toy", 3);
  std::vector<std::uint64_t> below_ten;
  for (int i = 0; i < 6; ++i) below_ten.push_back(random.below(10));
  EXPECT_EQ(below_ten, (std::vector<std::uint64_t>{5, 1, 0, 5, 5, 3}));
  // A bound just past 2^63: nearly half of all draws are the surplus, drawn again.
  std::vector<std::uint64_t> below_half;
  // Here the threshold is 2^64 mod (2^63 + 1) = 2^63 - 1, and smaller outputs are rejected.
  for (int i = 0; i < 3; ++i) below_half.push_back(random.below((std::uint64_t{1} << 63) + 1));
  EXPECT_EQ(below_half, (std::vector<std::uint64_t>{3131561194140260912u, 5681296958571641749u,
                                                    6824564727194193908u}));
  std::vector<std::int64_t> small;
  for (int i = 0; i < 6; ++i) small.push_back(random.between(-3, 3));
  EXPECT_EQ(small, (std::vector<std::int64_t>{0, -3, -2, -2, 1, 3}));
  // The length is drawn first: below(5) gave 4, and 2 + 4 makes six letters, each taking a further
  // below(3).
  EXPECT_EQ(random.bytes(2, 6, "abc"), "accacc");
  std::vector<bool> chances;
  // With probability 0.5 the answer is true exactly when the top bit of the output is 0.
  for (int i = 0; i < 6; ++i) chances.push_back(random.chance(0.5));
  EXPECT_EQ(chances, (std::vector<bool>{true, false, false, false, false, false}));
}

TEST(CaseRandomTest, ACaseIsDrawnFromItsKeyAlone) {
  CaseRandom alone(5, "family", 3);
  const std::uint64_t first = alone.next();
  // Other cases drawn before and while it is, of the same family and of others.
  for (std::uint64_t index = 0; index < 3; ++index) {
    CaseRandom other(5, "family", index);
    for (int i = 0; i < 100; ++i) other.next();
  }
  // Built before `beside` draws but read after it, so state shared between generators would show
  // here.
  CaseRandom again(5, "family", 3);
  CaseRandom beside(5, "another family", 3);
  beside.next();
  EXPECT_EQ(again.next(), first);
  for (const CaseRandom& differs : {CaseRandom(5, "family", 4), CaseRandom(6, "family", 3),
                                    CaseRandom(5, "familz", 3), CaseRandom(5, "", 3)}) {
    // The list's elements are const and next() changes the state, so a copy does the drawing.
    CaseRandom copy = differs;
    EXPECT_NE(copy.next(), first);
  }
}

TEST(CaseRandomTest, RangesKeepTheirBoundsAndReachEveryValue) {
  CaseRandom random(11, "ranges", 0);
  constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t HIGHEST = std::numeric_limits<std::int64_t>::max();
  struct Row {
    std::int64_t low;
    std::int64_t high;
  };
  const Row rows[] = {
      {0, 0}, {5, 5}, {-2, 2}, {0, 6}, {LOWEST, LOWEST + 1}, {HIGHEST - 2, HIGHEST}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.low) + ".." + std::to_string(row.high));
    std::set<std::int64_t> seen;
    // The widest row has seven values, so 500 draws leave a practically negligible chance of
    // missing one.
    for (int i = 0; i < 500; ++i) {
      const std::int64_t value = random.between(row.low, row.high);
      EXPECT_GE(value, row.low);
      EXPECT_LE(value, row.high);
      seen.insert(value);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(row.high - row.low) + 1);
  }
  // The widest range, whose width does not fit: both halves are reached.
  std::set<bool> signs;
  // The width is 2^64 - 1, and adding 1 would wrap to below(0), which throws; up_to() therefore
  // returns next() directly.
  for (int i = 0; i < 100; ++i) signs.insert(random.between(LOWEST, HIGHEST) < 0);
  EXPECT_EQ(signs.size(), 2u);
  EXPECT_EQ(random.below(1), 0u);
  EXPECT_EQ(random.size_between(4, 4), 4u);
  for (int i = 0; i < 200; ++i) {
    const std::string any = random.bytes(1, 3);
    EXPECT_GE(any.size(), 1u);
    EXPECT_LE(any.size(), 3u);
    const std::string some = random.bytes(0, 5, "xy");
    EXPECT_LE(some.size(), 5u);
    EXPECT_EQ(some.find_first_not_of("xy"), std::string::npos) << some;
    EXPECT_FALSE(random.chance(0));
    EXPECT_TRUE(random.chance(1));
  }
  EXPECT_THROW(random.below(0), std::invalid_argument);
  EXPECT_THROW(random.between(3, 2), std::invalid_argument);
  EXPECT_THROW(random.size_between(3, 2), std::invalid_argument);
  // The alphabet is checked before the length is drawn, so this throws even though a length of 0
  // would need no letter.
  EXPECT_THROW(random.bytes(0, 1, ""), std::invalid_argument);
  const std::vector<int> none;
  EXPECT_THROW(random.pick(none), std::invalid_argument);
}

// A bound of two thirds of 2^64: `next() % bound` would give the lower half of the range two
// draws in three; reduced without bias, one in two.
TEST(CaseRandomTest, ReducesARangeWithoutBias) {
  CaseRandom random(3, "bias", 0);
  const std::uint64_t bound = std::numeric_limits<std::uint64_t>::max() / 3 * 2;
  int lower_half = 0;
  constexpr int DRAWS = 6000;
  // About a third of the outputs fall under the threshold and are redrawn. The standard deviation
  // of the share is about 0.0065, so a tolerance of 0.03 passes an even split and still catches a
  // biased 0.667.
  for (int i = 0; i < DRAWS; ++i) lower_half += random.below(bound) < bound / 2 ? 1 : 0;
  EXPECT_NEAR(static_cast<double>(lower_half) / DRAWS, 0.5, 0.03);
  std::array<int, 3> counts{};
  for (int i = 0; i < DRAWS; ++i) ++counts[random.below(3)];
  // Each count is expected near 2000, give or take 200.
  for (const int count : counts) EXPECT_NEAR(count, DRAWS / 3, DRAWS / 30);
}

TEST(CaseRandomTest, PicksAnElementAndShufflesIntoEveryOrder) {
  CaseRandom random(9, "choices", 0);
  const std::vector<std::string> names{"list", "whoami", "poll"};
  const std::array<int, 2> numbers{4, 8};
  std::set<std::string> picked;
  for (int i = 0; i < 60; ++i) {
    picked.insert(random.pick(names));
    const int number = random.pick(numbers);
    EXPECT_TRUE(number == 4 || number == 8);
    // Naming std::string keeps the element type from being deduced as const char*.
    const std::string literal = random.pick<std::string>({"a", "b"});
    EXPECT_TRUE(literal == "a" || literal == "b");
  }
  EXPECT_EQ(picked.size(), names.size());
  std::set<std::vector<int>> orders;
  for (int i = 0; i < 200; ++i) {
    // Starts from the same order each time, so each result comes from a single shuffle; three
    // elements have 3! = 6 orders.
    std::vector<int> order{1, 2, 3};
    random.shuffle(order);
    orders.insert(order);
  }
  EXPECT_EQ(orders.size(), 6u);
  std::string text = "abcdef";
  random.shuffle(text);
  // Sorting restores the original text only if the shuffle neither lost nor repeated a letter.
  std::sort(text.begin(), text.end());
  EXPECT_EQ(text, "abcdef");
}

}  // namespace
}  // namespace harness
