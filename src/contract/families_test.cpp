/*
 * Tests the generated cases on a toy family whose outcome can be told from the drawn text. run_toy
 * sends the family's entries through the real harness and returns the parsed JSON report together
 * with what each check drew, which run_letters records in a shared map. The tests then hold names,
 * draws and failure messages against that record.
 */
#include "contract/families.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/check.h"
#include "harness/harness.h"
#include "harness/report_readers.h"
#include "harness/shrink.h"

namespace contract {
namespace {

// A toy family for the machinery alone: a case is a few letters, and it fails when it holds a 'c'.
std::string draw_letters(harness::CaseRandom& random) { return random.bytes(0, 12, "abcd"); }

// Guards drawn_by_check while checks run on several threads. run_toy clears and copies the map
// without it, before and after harness::run, so two toy runs must not overlap.
std::mutex drawn_mutex;
std::map<std::string, std::string, std::less<>> drawn_by_check;

void run_letters(const std::string& letters) {
  {
    // try_emplace leaves an existing row alone, so the smaller forms tried later under the same
    // check name do not overwrite the drawn case.
    const std::lock_guard lock(drawn_mutex);
    // The first run of a check is its drawn case; later ones are its shrinking.
    drawn_by_check.try_emplace(std::string(harness::current_check_name()), letters);
  }
  if (letters.find('c') != std::string::npos) harness::fail("a c in " + harness::render(letters));
}

bool smaller_letters(const std::string& letters, const harness::Offer<std::string>& offer) {
  return harness::smaller_bytes(letters, offer);
}

// A static, because the entries refer to slots inside this object and must not outlive it.
const GeneratedCases<std::string>& toy_cases() {
  static const GeneratedCases<std::string> cases({.name = "toy",
                                                  .count = 12,
                                                  .draw = &draw_letters,
                                                  .run = &run_letters,
                                                  .smaller = &smaller_letters});
  return cases;
}

struct ToyRun {
  harness::ReadReport report;
  std::map<std::string, std::string, std::less<>> drawn;
};

ToyRun run_toy(const std::vector<std::string>& args) {
  const std::vector<harness::Entry> entries = toy_cases().entries();
  std::vector<const harness::Entry*> registry;
  // The registry points into `entries`, which therefore must not grow or go away until the run is
  // over.
  for (const harness::Entry& entry : entries) registry.push_back(&entry);
  drawn_by_check.clear();
  std::vector<std::string> all{"--format", "json"};
  all.insert(all.end(), args.begin(), args.end());
  std::ostringstream out;
  std::ostringstream err;
  harness::run(registry, all, out, err);
  EXPECT_EQ(err.str(), "");
  return {harness::read_json_report(out.str(), "kerv"), drawn_by_check};
}

TEST(GeneratedCasesTest, NamesDoNotDependOnTheSeedAndNumberEveryCase) {
  const std::vector<harness::Entry> entries = toy_cases().entries();
  ASSERT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries.front().name, "contract::toy::generated_000");
  EXPECT_EQ(entries.back().name, "contract::toy::generated_011");
  EXPECT_EQ(toy_cases().name(7), "contract::toy::generated_007");
  // The largest index is 1000, four digits, so every number is padded to four; the toy family's
  // largest is 11 and gets the minimum of three.
  const GeneratedCases<std::string> many(
      {.name = "many", .count = 1001, .draw = &draw_letters, .run = &run_letters});
  EXPECT_EQ(many.name(1000), "contract::many::generated_1000");
  EXPECT_EQ(many.name(3), "contract::many::generated_0003");
}

TEST(GeneratedCasesTest, EachDrawsItsOwnCaseFromTheSeedWhateverRunsBesideIt) {
  // Six threads finish the checks in no fixed order, so a draw that depended on its neighbours
  // would differ from the one worked out directly from seed and index below.
  const ToyRun all = run_toy({"--seed", "9", "--test-threads", "6"});
  ASSERT_EQ(all.drawn.size(), 12u);
  for (std::size_t index = 0; index < 12; ++index) {
    SCOPED_TRACE(index);
    const std::string name(toy_cases().name(index));
    EXPECT_EQ(all.drawn.at(name), toy_cases().draw(9, index));
  }
  const ToyRun alone = run_toy({"--seed", "9", "--exact", std::string(toy_cases().name(5))});
  ASSERT_EQ(alone.drawn.size(), 1u);
  EXPECT_EQ(alone.drawn.begin()->second, all.drawn.at(std::string(toy_cases().name(5))));
  // Another seed draws other cases under the same names.
  const ToyRun other = run_toy({"--seed", "10"});
  EXPECT_EQ(other.report.checks.size(), 12u);
  std::size_t same = 0;
  for (const auto& [name, letters] : other.drawn) same += all.drawn.at(name) == letters ? 1U : 0U;
  // Two seeds may draw the same short text by chance, so up to two matches among the twelve are
  // let through.
  EXPECT_LT(same, 3u);
}

TEST(GeneratedCasesTest, AFailedCaseShowsItsSmallestFormAndHowToRunItAlone) {
  const ToyRun run = run_toy({"--seed", "9"});
  EXPECT_EQ(run.report.faults, std::vector<std::string>{});
  std::size_t failed = 0;
  for (const auto& [name, check] : run.report.checks) {
    SCOPED_TRACE(name);
    // The drawn text alone decides the expected outcome: a 'c' anywhere fails, and dropping all
    // other letters leaves "c" as the smallest failing form.
    const bool drew_a_c = run.drawn.at(name).find('c') != std::string::npos;
    EXPECT_EQ(check.outcome, drew_a_c ? "failed" : "ok");
    if (!drew_a_c) continue;
    ++failed;
    // A case drawn as "c" is its own smallest form.
    const std::string head = run.drawn.at(name) == "c"
                                 ? "a c in \"c\"\nnot shrunk: "
                                 : "a c in \"c\"\nshrunk from the case drawn in ";
    // rfind from position 0 can match only at the start, so this tests a prefix; what follows the
    // head is left open up to the ending checked next.
    EXPECT_EQ(check.message.rfind(head, 0), 0u) << check.message;
    EXPECT_TRUE(
        check.message.ends_with("\ndrawn from seed 9; run it alone: --thorough --seed 9 "
                                "--exact " +
                                name))
        << check.message;
  }
  // The seed draws both kinds, or this would prove less than it says.
  EXPECT_GT(failed, 0u);
  // With the line above, asks for at least one failed and one passed check among the twelve.
  EXPECT_LT(failed, run.report.checks.size());
}

}  // namespace
}  // namespace contract
