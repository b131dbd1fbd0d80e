/*
 * Lists byte-level candidates for a shrink and words the note that ends a generated case's
 * failure. Both listers work on copies and return true as soon as an offer does, so smaller_bytes
 * goes on to replacements only after each chunk removal has been refused.
 */
#include "harness/shrink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace harness {

namespace {

// "1 try", "3 tries".
std::string counted(std::size_t count, std::string_view one, std::string_view more) {
  return std::to_string(count) + ' ' + std::string(count == 1 ? one : more);
}

}  // namespace

bool simpler_bytes(const std::string& bytes, const Offer<std::string>& offer,
                   std::string_view simpler) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A byte missing from `simpler` gives npos, cut down here to the size, so it tries every
    // entry. With "ab", 'z' tries 'a' then 'b', 'b' tries only 'a', and 'a' tries nothing.
    const std::size_t rank = std::min(simpler.find(bytes[i]), simpler.size());
    for (std::size_t better = 0; better < rank; ++better) {
      std::string changed = bytes;
      changed[i] = simpler[better];
      if (offer(std::move(changed))) return true;
    }
  }
  return false;
}

bool smaller_bytes(const std::string& bytes, const Offer<std::string>& offer,
                   std::string_view simpler) {
  return without_chunks(bytes, offer) || simpler_bytes(bytes, offer, simpler);
}

std::string generated_case_note(std::string_view check_name, std::uint64_t seed,
                                std::string_view flags, const ShrinkCounts& counts) {
  std::string note;
  if (counts.steps > 0) {
    note = "shrunk from the case drawn in " + counted(counts.steps, "step", "steps") + " (" +
           counted(counts.tries, "try", "tries") + ")";
  } else if (counts.tries > 0) {
    note = "not shrunk: no smaller case failed the same way (" +
           counted(counts.tries, "try", "tries") + ")";
  } else {
    note = "not shrunk";
  }
  // Can follow any of the three openings: with a budget of 0 tries the first offer already stops
  // the shrink, which gives "not shrunk" plus this.
  if (counts.stopped) note += "; the tries ran out before a smallest case was found";
  const std::string seed_text = std::to_string(seed);
  note += "\ndrawn from seed " + seed_text + "; run it alone: ";
  if (!flags.empty()) note += std::string(flags) + ' ';
  note += "--seed " + seed_text + " --exact " + std::string(check_name);
  return note;
}

}  // namespace harness
