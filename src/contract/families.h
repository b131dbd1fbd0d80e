#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.h"
#include "harness/case_random.h"
#include "harness/check.h"
#include "harness/harness.h"
#include "harness/shrink.h"

// The families of contract checks, each made from its own table of cases.
namespace contract {

// An entry run by Body with `row`, named `name` and placed at `where`. The row outlives it.
template <class Row, void (*Body)(const Row&)>
harness::Entry placed_entry(const Row& row, std::string_view name,
                            const std::source_location& where) {
  harness::Entry entry = harness::row_entry<Row, Body>(row, name, where.file_name(), where.line());
  entry.start_col = where.column();
  entry.end_col = where.column();
  return entry;
}

// A family's entries: one per case, named and placed by the case (its `name` and `where`), each
// run by Body with its case. The cases outlive the entries.
template <class Case, void (*Body)(const Case&)>
std::vector<harness::Entry> entries_of(const std::vector<Case>& cases) {
  std::vector<harness::Entry> entries;
  entries.reserve(cases.size());
  for (const Case& c : cases) entries.push_back(placed_entry<Case, Body>(c, c.name, c.where));
  return entries;
}

// The case named "contract::FAMILY::NAME" among `cases`, for the rows that expect its failures; a
// logic_error when there is none, so that a misspelt row fails at once.
template <class Case>
const Case& case_named(const std::vector<Case>& cases, std::string_view family,
                       std::string_view name) {
  const std::string full = "contract::" + std::string(family) + "::" + std::string(name);
  const auto found =
      std::find_if(cases.begin(), cases.end(), [&full](const Case& c) { return c.name == full; });
  if (found == cases.end()) throw std::logic_error("no contract case " + full);
  return *found;
}

// How a family generates cases beside its written ones: how many, and how one is drawn, run and
// shrunk.
template <class Case>
struct GeneratedFamily {
  // FAMILY in the names "contract::FAMILY::generated_NNN".
  std::string_view name;
  std::size_t count = 0;
  Case (*draw)(harness::CaseRandom& random) = nullptr;
  // Passes by returning, fails by throwing harness::CheckFailure, as a check body does.
  void (*run)(const Case& drawn) = nullptr;
  // The smaller forms of a case (harness::CandidateLister); without, a failure shows the case
  // drawn.
  bool (*smaller)(const Case& from, const harness::Offer<Case>& offer) = nullptr;
  std::size_t shrink_tries = harness::DEFAULT_SHRINK_TRIES;
  std::source_location where = std::source_location::current();
};

// A family's generated cases: `count` entries named "contract::FAMILY::generated_NNN" (the index,
// in three digits or as many as the largest needs), whatever the seed. At run time each draws its
// case from the run's seed, "contract::FAMILY" and its index alone (harness::CaseRandom), runs it,
// and when it fails, fails with the smallest case found that fails at the same place, the seed
// and how to run it alone (harness::check_shrinking). It outlives its entries, as written cases
// do: a static of the family's file.
template <class Case>
class GeneratedCases {
 public:
  explicit GeneratedCases(GeneratedFamily<Case> family)
      : family_(family), prefix_("contract::" + std::string(family.name)) {
    const std::size_t width =
        std::max<std::size_t>(3, std::to_string(family.count > 0 ? family.count - 1 : 0).size());
    slots_.reserve(family.count);
    for (std::size_t index = 0; index < family.count; ++index) {
      const std::string number = std::to_string(index);
      slots_.push_back(
          {this, index,
           prefix_ + "::generated_" + std::string(width - number.size(), '0') + number});
    }
  }
  GeneratedCases(const GeneratedCases&) = delete;
  GeneratedCases& operator=(const GeneratedCases&) = delete;

  std::vector<harness::Entry> entries() const {
    std::vector<harness::Entry> entries;
    entries.reserve(slots_.size());
    for (const Slot& slot : slots_) {
      entries.push_back(placed_entry<Slot, &run_slot>(slot, slot.name, family_.where));
    }
    return entries;
  }

  // The name of the entry of `index`.
  std::string_view name(std::size_t index) const { return slots_.at(index).name; }

  // The case that the entry of `index` draws in a run of `seed`.
  Case draw(std::uint64_t seed, std::size_t index) const {
    harness::CaseRandom random(seed, prefix_, index);
    return family_.draw(random);
  }

 private:
  struct Slot {
    const GeneratedCases* owner = nullptr;
    std::size_t index = 0;
    std::string name;
  };

  static bool nothing_smaller(const Case& /*from*/, const harness::Offer<Case>& /*offer*/) {
    return false;
  }

  static void run_slot(const Slot& slot) {
    const GeneratedFamily<Case>& family = slot.owner->family_;
    harness::check_shrinking(slot.owner->draw(harness::run_seed(), slot.index), family.run,
                             family.smaller != nullptr ? family.smaller : &nothing_smaller,
                             "--" + std::string(THOROUGH_FLAG), family.shrink_tries);
  }

  GeneratedFamily<Case> family_;
  std::string prefix_;
  std::vector<Slot> slots_;
};

// The handoff library's two operations in this process: the same-file rule and the manifest rule
// with the JSON reading it rests on, the oracle that the tool's cases are judged by.
std::vector<harness::Entry> library_entries();
// The manifest rule as the tool applies it.
std::vector<harness::Entry> manifest_entries();
// The forwarded run is the run: arguments, environment, exit code and streams.
std::vector<harness::Entry> forwarding_entries();
// Install paths of every form, and the tool's own directory named another way.
std::vector<harness::Entry> install_path_entries();
// What crosses the handoff, as the recorder copy received it, and its every end and stream.
std::vector<harness::Entry> recorded_entries();

}  // namespace contract
