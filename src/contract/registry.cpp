/*
 * Gathers the entries of five families into one list, and offers it as a span of pointers and as
 * the registry behind a flag. Each list is built once, on first use: thorough() calls registry(),
 * which calls all_entries(), which calls the families in the order they are listed.
 */
#include <vector>

#include "contract/contract.h"
#include "contract/families.h"

namespace contract {

namespace {

const std::vector<harness::Entry>& all_entries() {
  static const std::vector<harness::Entry> entries = [] {
    std::vector<harness::Entry> all;
    for (auto family : {&library_entries, &manifest_entries, &forwarding_entries,
                        &install_path_entries, &recorded_entries}) {
      std::vector<harness::Entry> made = family();
      all.insert(all.end(), made.begin(), made.end());
    }
    return all;
  }();
  return entries;
}

}  // namespace

std::span<const harness::Entry* const> registry() {
  static const std::vector<const harness::Entry*> pointers = [] {
    std::vector<const harness::Entry*> made;
    // The loop must go by reference: the pointers lead into the static vector of all_entries(),
    // which does not change once built, while a copy would be gone after each turn.
    for (const harness::Entry& entry : all_entries()) made.push_back(&entry);
    return made;
  }();
  return pointers;
}

const harness::FlaggedRegistry& thorough() {
  static const harness::FlaggedRegistry flag{
      .flag = THOROUGH_FLAG,
      .help =
          "Run the contract checks too: every shape of the manifest rule on the tool, the "
          "forwarded run against the copy run directly, install paths of every form, what a "
          "recorder in the copy's place received and how the run ended as it did, and the "
          "handoff library's own cases. What a release should pass",
      .entries = registry(),
      .use = harness::FlaggedRegistry::Use::beside,
  };
  return flag;
}

}  // namespace contract
