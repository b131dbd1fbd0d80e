/*
 * Tests shrinking at three levels: the greedy loop with plain predicates, the order in which
 * listers offer candidates, and a failing generated check run through the harness. The small
 * listers at the top adapt the header's templates to concrete types and serve both the direct
 * calls to shrink and the generated checks. For the last level, entries wrap functions that call
 * check_shrinking, run executes them with a fixed seed, and the JSON report is read back to
 * compare messages. The step and try counts expected there depend on the order of cuts in
 * without_chunks.
 */
#include "harness/shrink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/check.h"
#include "harness/harness.h"
#include "harness/report_readers.h"

namespace harness {
namespace {

using Numbers = std::vector<int>;
using Arguments = std::vector<std::string>;

// A number's smaller forms: 0, its half, itself less one.
bool smaller_number(const int& number, const Offer<int>& offer) {
  for (const int smaller : {0, number / 2, number - 1}) {
    // Zero and negative numbers get no candidates, and each one offered is strictly smaller, so
    // shrinking ends. 25 offers 0, 12 and 24; 1 offers 0 three times, because its three forms
    // coincide.
    if (smaller >= 0 && smaller < number && offer(int{smaller})) return true;
  }
  return false;
}

bool fewer_numbers(const Numbers& numbers, const Offer<Numbers>& offer) {
  return smaller_sequence<int>(numbers, offer);
}

bool smaller_numbers(const Numbers& numbers, const Offer<Numbers>& offer) {
  // The element type is spelled out because it cannot be deduced from a function pointer passed
  // where a CandidateLister is expected.
  return smaller_sequence<int>(numbers, offer, &smaller_number);
}

bool smaller_arguments(const Arguments& arguments, const Offer<Arguments>& offer) {
  return smaller_sequence<std::string>(
      arguments, offer, [](const std::string& argument, const Offer<std::string>& inner) {
        // The lambda supplies the two-parameter form a lister needs: a pointer to smaller_bytes
        // would have three parameters, without the default for `simpler`.
        return smaller_bytes(argument, inner);
      });
}

bool smaller_text(const std::string& text, const Offer<std::string>& offer) {
  return smaller_bytes(text, offer);
}

bool contains(const Numbers& numbers, int wanted) {
  return std::find(numbers.begin(), numbers.end(), wanted) != numbers.end();
}

TEST(ShrinkTest, FindsTheKnownSmallestFailingCase) {
  const Numbers one_to_twenty{1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                              11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  EXPECT_EQ(shrink(one_to_twenty, fewer_numbers,
                   [](const Numbers& n) { return contains(n, 7) && contains(n, 13); })
                .smallest,
            (Numbers{7, 13}));
  // Elements shrink too: the smallest number of at least 10 is 10.
  EXPECT_EQ(shrink(Numbers{3, 25, 4}, smaller_numbers,
                   [](const Numbers& n) {
                     // {3, 25, 4} loses the 3, then the 4. The 25 left over goes to 12, 11 and 10,
                     // where the offers 0, 5 and 9 all pass and the shrink ends.
                     return std::any_of(n.begin(), n.end(), [](int v) { return v >= 10; });
                   })
                .smallest,
            (Numbers{10}));

  struct Row {
    std::string failing;
    bool (*still_fails)(const std::string&);
    std::string smallest;
  };
  const Row rows[] = {
      {"ab<x>cd<>ef", [](const std::string& t) { return t.find("<>") != std::string::npos; }, "<>"},
      {"ab\xff\xc3"
       "d",
       [](const std::string& t) {
         // Without the cast, a signed char would hold these bytes as negative values and the
         // comparison would never be true. Either high byte is enough to fail; \xff is cut before
         // \xc3, so \xc3 is what remains.
         return std::any_of(t.begin(), t.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
       },
       "\xc3"},
      // Bytes that do not matter become the simplest one.
      {"xyz12", [](const std::string& t) { return t.size() >= 3; }, "aaa"},
      {"a\nb\nc", [](const std::string& t) { return t.find('\n') != std::string::npos; }, "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failing);
    const Shrunk<std::string> shrunk = shrink(row.failing, smaller_text, row.still_fails);
    EXPECT_EQ(shrunk.smallest, row.smallest);
    // Each row has to end because no candidate fails any more, not because the default number of
    // tries was used up.
    EXPECT_FALSE(shrunk.counts.stopped);
  }
  // A command line: the one argument with the one byte that matters.
  EXPECT_EQ(shrink(Arguments{"whoami", "say \"hi\"", "x"}, smaller_arguments,
                   [](const Arguments& args) {
                     // The first and last arguments are cut whole. Then say "hi" loses its first
                     // four bytes, next the opening quote with the h, then the i, leaving one
                     // quote that neither removal nor 'a' can replace.
                     return std::any_of(args.begin(), args.end(), [](const std::string& a) {
                       return a.find('"') != std::string::npos;
                     });
                   })
                .smallest,
            (Arguments{"\""}));
}

TEST(ShrinkTest, ListsTheLargestCutsFirstThenSimplerBytes) {
  std::vector<std::string> offered;
  // Refusing each candidate makes a lister run to its end, so the whole list and its order can be
  // compared.
  const Offer<std::string> record = [&offered](std::string&& candidate) {
    offered.push_back(candidate);
    return false;
  };
  EXPECT_FALSE(without_chunks<std::string>("abcd", record));
  EXPECT_EQ(offered, (std::vector<std::string>{"", "cd", "ab", "bcd", "acd", "abd", "abc"}));
  offered.clear();
  EXPECT_FALSE(simpler_bytes("bza", record, "ab"));
  EXPECT_EQ(offered, (std::vector<std::string>{"aza", "baa", "bba"}));
  offered.clear();
  // An offer that takes its candidate ends the listing.
  EXPECT_TRUE(smaller_bytes("xy", [&offered](std::string&& candidate) {
    offered.push_back(candidate);
    return offered.size() == 2;
  }));
  // The empty string is refused and "y" is taken, so neither the cut of the second byte nor any
  // replacement by 'a' is offered.
  EXPECT_EQ(offered, (std::vector<std::string>{"", "y"}));
}

TEST(ShrinkTest, KeepsToItsTriesAndStopsWhereNothingSmallerFails) {
  // Far longer than the largest budget below, so the tries run out before the string does.
  const std::string large(1000, 'x');
  std::size_t calls = 0;
  const auto always = [&calls](const std::string&) {
    ++calls;
    return true;
  };
  struct Row {
    std::size_t tries;
    std::size_t steps;
  };
  // Every candidate fails, so each try is a step.
  for (const Row row : {Row{0, 0}, Row{1, 1}, Row{5, 5}}) {
    SCOPED_TRACE(row.tries);
    calls = 0;
    const Shrunk<std::string> shrunk = shrink(
        large,
        [](const std::string& t, const Offer<std::string>& offer) {
          // Offers one candidate per listing, a byte shorter. The empty string needs its own
          // answer, since substr(1) would throw on it.
          return t.empty() ? false : offer(t.substr(1));
        },
        always, row.tries);
    EXPECT_EQ(calls, row.tries);
    EXPECT_EQ(shrunk.counts.tries, row.tries);
    EXPECT_EQ(shrunk.counts.steps, row.steps);
    // After the last permitted try, the next offer finds the budget spent and sets this without
    // calling the predicate. With 0 tries that is the very first offer.
    EXPECT_TRUE(shrunk.counts.stopped);
    EXPECT_EQ(shrunk.smallest.size(), large.size() - row.steps);
  }
  // Six candidates are tried and none fails: the empty string, three single-byte cuts, and 'a' in
  // place of b and of c. Running out of candidates leaves `stopped` false.
  const Shrunk<std::string> unshrinkable =
      shrink(std::string("abc"), smaller_text, [](const std::string& t) { return t == "abc"; });
  EXPECT_EQ(unshrinkable.smallest, "abc");
  EXPECT_EQ(unshrinkable.counts.steps, 0u);
  EXPECT_FALSE(unshrinkable.counts.stopped);
  EXPECT_GT(unshrinkable.counts.tries, 0u);
}

// --- a generated case's failure, through a run of the harness ------------------------------------

void fails_when_seven_is_in(const Numbers& numbers) {
  // The two calls to fail must stay on separate lines: check_shrinking tells failures apart by
  // file and line, and on one line the empty case would count as the same failure and be taken as
  // the smallest.
  if (numbers.empty()) fail("empty: a failure of another kind");
  std::string shown;
  for (const int n : numbers) shown += ' ' + std::to_string(n);
  if (contains(numbers, 7)) fail("seven among" + shown);
}

void shrinks_numbers() {
  check_shrinking(Numbers{3, 7, 9, 7, 12}, &fails_when_seven_is_in, &fewer_numbers, "--thorough");
}
// The body does not fail on the drawn case, so check_shrinking returns before any shrinking.
void passes_numbers() {
  check_shrinking(Numbers{1, 2}, &fails_when_seven_is_in, &fewer_numbers, "");
}
// An exception other than CheckFailure takes the path that reports its text without trying a
// smaller case.
void throws_numbers() {
  check_shrinking(
      Numbers{1}, [](const Numbers&) { throw std::runtime_error("cannot build it"); },
      &fewer_numbers, "");
}

Entry generated_entry(std::string_view name, RunFn run) {
  Entry entry;
  entry.name = name;
  entry.source_path = "generated.cpp";
  entry.run = run;
  return entry;
}

TEST(ShrinkTest, AFailedGeneratedCaseShowsItsSmallestFormAndHowToDrawItAgain) {
  const Entry shrinking = generated_entry("toy::generated_003", shrinks_numbers);
  const Entry passing = generated_entry("toy::generated_004", passes_numbers);
  const Entry throwing = generated_entry("toy::generated_005", throws_numbers);
  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args{"--format", "json", "--seed", "42"};
  // The passing entry does not rescue the run: two of the three checks fail, and the result is
  // expected to be 101.
  EXPECT_EQ(run(std::vector<const Entry*>{&shrinking, &passing, &throwing}, args, out, err), 101)
      << err.str();
  const ReadReport report = read_json_report(out.str(), "kerv");
  EXPECT_EQ(report.faults, std::vector<std::string>{});
  ASSERT_EQ(report.checks.size(), 3u) << out.str();
  // The empty case fails elsewhere, so it is not taken for the failure shrunk.
  const ReportedCheck& shrunk = report.checks.at("toy::generated_003");
  // {3, 7, 9, 7, 12} becomes {9, 7, 12} on try 2, {7, 12} on try 4 and {7} on try 7. The other
  // five tries are the empty case, once per listing, and {12}, which passes.
  EXPECT_EQ(shrunk.message,
            "seven among 7\nshrunk from the case drawn in 3 steps (8 tries)\n"
            "drawn from seed 42; run it alone: --thorough --seed 42 --exact toy::generated_003");
  // Where the smallest case failed, not where the shrinking did.
  EXPECT_NE(shrunk.output.find("failed at " + std::string(__FILE__)), std::string::npos)
      << shrunk.output;
  EXPECT_EQ(report.checks.at("toy::generated_004").outcome, "ok");
  // Default counts, with no steps and no tries, give the bare "not shrunk", and empty flags add no
  // extra space before --seed.
  EXPECT_EQ(report.checks.at("toy::generated_005").message,
            "cannot build it\nnot shrunk\n"
            "drawn from seed 42; run it alone: --seed 42 --exact toy::generated_005");
}

}  // namespace
}  // namespace harness
